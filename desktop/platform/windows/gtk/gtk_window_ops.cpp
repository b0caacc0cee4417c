/*
 * Carries out the window operations on the GTK windows that a WindowShell creates. A label is
 * looked up among GTK's toplevels by window role, and the first lookup adopts the window: it gets
 * a Tracked entry and its signals are connected. Positions and measured sizes are physical pixels
 * for the caller while GTK works in logical ones, so they are scaled on the way; sizes to set are
 * logical already. Events come back through on_event to the one installed handler, and the entry
 * goes when the window is destroyed.
 */
#include "desktop/platform/windows/gtk/gtk_window_ops.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vyn::desktop::platform {

namespace {

// Object data under this key marks a window as adopted, which keeps adopt() from connecting the
// signals twice.
constexpr const char* kAdoptedKey = "vyn-window-ops";

// What a window needs beyond what GTK keeps: the size limits (GTK takes them only
// together), whether the user may resize it and the size it was given, and the last
// configure, to tell a move from a resize.
//
// A window the user may not resize stays resizable for GTK and gets min = max size hints
// instead: GTK sizes a non-resizable window from its content's natural size, which a
// web view does not have, and would not go below 200 pixels.
struct Tracked {
    // Passed to the event handler, so an event needs no lookup by role.
    std::string label;
    // Logical pixels as the caller gave them; apply_size_limits rounds them.
    std::optional<std::pair<double, double>> min_size;
    std::optional<std::pair<double, double>> max_size;
    // What the caller asked for. GTK's own flag cannot tell, because adopt() sets it to TRUE.
    bool resizable = true;
    std::pair<int, int> size{1, 1};  // logical, last set
    // While this is false, coming_outer_size measures the frame. set_inner_size sets it; the size
    // given at creation does not.
    bool sized = false;              // `size` was set by us
    // Empty until the first configure event, which therefore counts as both a move and a resize.
    std::optional<GdkRectangle> last_configure;
};

// Halves round away from zero: 800.5 becomes 801.
int to_logical(double value) { return static_cast<int>(std::lround(value)); }

// Multiplies in 64 bits, so the product cannot overflow an int before the cast. Positions may be
// negative: -1920 at scale 2 is -3840.
std::int32_t to_physical(int value, int scale) {
    return static_cast<std::int32_t>(std::int64_t{value} * scale);
}

// A negative size would wrap to a huge unsigned number, so it counts as 0.
std::uint32_t to_physical_size(int value, int scale) {
    return value <= 0 ? 0U : static_cast<std::uint32_t>(std::int64_t{value} * scale);
}

ScreenRect physical_rect(const GdkRectangle& r, int scale) {
    return {to_physical(r.x, scale), to_physical(r.y, scale), to_physical_size(r.width, scale),
            to_physical_size(r.height, scale)};
}

// GDK gives these rectangles in logical pixels, so a monitor it reports as 1920x1080 at scale 2
// comes out as 3840x2160.
MonitorInfo monitor_info(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work_area{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    return {physical_rect(geometry, scale), physical_rect(work_area, scale), static_cast<double>(scale)};
}

GdkWindowTypeHint gdk_type_hint(WindowTypeHint hint) {
    switch (hint) {
        case WindowTypeHint::notification:
            return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
        case WindowTypeHint::utility:
            return GDK_WINDOW_TYPE_HINT_UTILITY;
        case WindowTypeHint::normal:
            break;
    }
    return GDK_WINDOW_TYPE_HINT_NORMAL;
}

// Drops one leading slash, so "a.html" and "/a.html" give the same address.
std::string app_page_uri(std::string_view page) {
    return fmt::format("{}/{}", kAppOrigin, page.starts_with('/') ? page.substr(1) : page);
}

class GtkWindowOps final : public WindowOps {
  public:
    explicit GtkWindowOps(WindowShell& shell) : shell_(shell) {}
    ~GtkWindowOps() override {
        // The windows may outlive this object, so they must not keep callbacks that point to it.
        // Clearing the mark lets another GtkWindowOps adopt them. on_destroy has already removed
        // the windows that are gone.
        for (auto& [window, tracked] : tracked_) {
            g_signal_handlers_disconnect_by_data(window, this);
            g_object_set_data(G_OBJECT(window), kAdoptedKey, nullptr);
        }
    }
    GtkWindowOps(const GtkWindowOps&) = delete;
    GtkWindowOps& operator=(const GtkWindowOps&) = delete;

    // The lookup adopts too, so even this question connects the signals of a window met for the
    // first time.
    bool exists(std::string_view label) override { return find(label) != nullptr; }

    // The shell builds the window hidden, find() picks it up by its role and adopts it, and the
    // remaining properties are set before it is shown.
    WindowResult<void> create(const WindowOptions& options) override {
        // A second window with the same label could not be told apart, since find() stops at the
        // first role that matches.
        if (find(options.label)) return std::unexpected(fmt::format("a window labelled {} exists", options.label));
        WindowSpec wanted;
        wanted.label = options.label;
        if (options.app_page) wanted.page = options.url;
        else wanted.url = options.url;
        wanted.title = options.title;
        wanted.width = to_logical(options.width);
        wanted.height = to_logical(options.height);
        wanted.visible = false;  // hints below must be in place before the first map
        wanted.decorated = options.decorated;
        wanted.resizable = options.resizable;
        if (auto made = shell_.create_window(wanted); !made) return std::unexpected(made.error());
        GtkWindow* window = find(options.label);
        if (!window) return std::unexpected(missing(options.label));

        gtk_window_set_default_size(window, wanted.width, wanted.height);
        gtk_window_set_position(window, options.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
        gtk_window_set_keep_above(window, options.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
        if (options.sticky) gtk_window_stick(window);
        gtk_window_set_type_hint(window, gdk_type_hint(options.type_hint));
        gtk_window_set_focus_on_map(window, options.focused);
        if (options.transparent) {
            // A screen without an alpha visual leaves the window opaque, and creation still
            // succeeds. GTK uses the visual when it realises the window, so this has to come
            // before showing it.
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
                gtk_widget_set_visual(GTK_WIDGET(window), visual);
                gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
            }
        }
        // find() has just adopted the window, so the entry exists.
        Tracked& tracked = tracked_.at(window);
        tracked.min_size = options.min_size;
        // Must come before apply_size_limits, which uses this size as both minimum and maximum for
        // a window the user may not resize.
        tracked.size = {std::max(1, wanted.width), std::max(1, wanted.height)};
        apply_size_limits(window, tracked);
        // `focused` has no effect on a window created hidden, because gtk_window_present would
        // show it.
        if (options.visible) {
            gtk_widget_show(GTK_WIDGET(window));
            if (options.focused) gtk_window_present(window);
        }
        return {};
    }

    WindowResult<void> navigate(std::string_view label, std::string_view url) override {
        return with(label, [&](GtkWindow* window) -> WindowResult<void> {
            // Relies on the web view being the window's direct child.
            auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
            if (!view) return std::unexpected(missing(label));
            // Text with "://" is loaded as it stands; the rest, such as "settings.html", is taken
            // as a page of the app.
            const bool absolute = url.find("://") != std::string_view::npos;
            const std::string uri = absolute ? std::string(url) : app_page_uri(url);
            webkit_web_view_load_uri(view, uri.c_str());
            return {};
        });
    }

    WindowResult<void> show(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    }
    WindowResult<void> hide(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }
    // Presenting also shows a hidden window and restores a minimised one.
    WindowResult<void> focus(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_window_present(w); });
    }
    WindowResult<void> minimize(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_window_iconify(w); });
    }
    WindowResult<void> unminimize(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
    }
    WindowResult<void> request_close(std::string_view label) override {
        // The same delete event a frame's close button sends, so the event handler decides.
        return act(label, [](GtkWindow* w) { gtk_window_close(w); });
    }
    // Destroying sends no delete event, so the handler is not asked. The "destroy" signal then
    // removes the entry from tracked_.
    WindowResult<void> close(std::string_view label) override {
        return act(label, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
    }
    WindowResult<void> center(std::string_view label) override {
        return with(label, [&](GtkWindow* window) -> WindowResult<void> {
            // A window whose centre is on no monitor goes to the primary one, or else to the
            // first. With no monitor at all it stays where it is and the call succeeds.
            std::optional<MonitorInfo> monitor = monitor_of(window);
            if (!monitor) monitor = primary_or_first();
            if (!monitor) return {};
            // Uses the size to come, so that centring right after set_inner_size does not go by
            // the old size.
            const auto size = coming_outer_size(window);
            const ScreenRect& area = monitor->work_area;
            // The subtraction is signed, so a window wider than the work area gets a negative
            // offset and hangs over evenly on both sides. An 800 wide window in an area 1920 wide
            // at x = 0 goes to 560.
            const std::int64_t x = area.x + (std::int64_t{area.width} - size.width) / 2;
            const std::int64_t y = area.y + (std::int64_t{area.height} - size.height) / 2;
            move_outer(window, {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
            return {};
        });
    }

    WindowResult<bool> is_minimized(std::string_view label) override {
        return query(label, [](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
    }
    WindowResult<bool> is_maximized(std::string_view label) override {
        return query(label, [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; });
    }
    WindowResult<bool> is_fullscreen(std::string_view label) override {
        return query(label, [](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
    }
    WindowResult<bool> is_visible(std::string_view label) override {
        return query(label, [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
    }
    WindowResult<ScreenPoint> outer_position(std::string_view label) override {
        return query(label, [](GtkWindow* w) {
            const GdkRectangle frame = frame_of(w);
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            return ScreenPoint{to_physical(frame.x, scale), to_physical(frame.y, scale)};
        });
    }
    WindowResult<PixelSize> outer_size(std::string_view label) override {
        return query(label, [this](GtkWindow* w) { return coming_outer_size(w); });
    }
    WindowResult<PixelSize> inner_size(std::string_view label) override {
        return query(label, [](GtkWindow* w) {
            int width = 0;
            int height = 0;
            // This size leaves out the frame that the window manager draws.
            gtk_window_get_size(w, &width, &height);
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            return PixelSize{to_physical_size(width, scale), to_physical_size(height, scale)};
        });
    }
    WindowResult<double> scale_factor(std::string_view label) override {
        return query(label, [](GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
    }
    WindowResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) override {
        return query(label, [this](GtkWindow* w) { return monitor_of(w); });
    }

    WindowResult<std::vector<MonitorInfo>> monitors() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::unexpected(std::string("no display"));
        return all_monitors(display);
    }
    WindowResult<std::optional<MonitorInfo>> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::unexpected(std::string("no display"));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // Having no primary monitor is a valid, empty answer; a missing display is an error.
        if (!primary) return std::optional<MonitorInfo>{};
        return std::optional<MonitorInfo>{monitor_info(primary)};
    }

    WindowResult<void> set_outer_position(std::string_view label, ScreenPoint at) override {
        return act(label, [&](GtkWindow* w) { move_outer(w, at); });
    }
    WindowResult<void> set_inner_size(std::string_view label, double width, double height) override {
        return act(label, [&](GtkWindow* w) {
            const int lw = std::max(1, to_logical(width));
            const int lh = std::max(1, to_logical(height));
            Tracked& tracked = tracked_.at(w);
            tracked.size = {lw, lh};
            tracked.sized = true;
            // The hints must change before the resize. A window the user may not resize has min =
            // max = size, and the old pair would hold gtk_window_resize at the old size.
            apply_size_limits(w, tracked);
            gtk_window_set_default_size(w, lw, lh);
            gtk_window_resize(w, lw, lh);
        });
    }
    WindowResult<void> set_min_size(std::string_view label, std::optional<std::pair<double, double>> size) override {
        return act(label, [&](GtkWindow* w) {
            Tracked& tracked = tracked_.at(w);
            // None lifts the limit. The entry changes first because apply_size_limits builds all
            // hints from it, sending the maximum again along with the new minimum.
            tracked.min_size = size;
            apply_size_limits(w, tracked);
        });
    }
    WindowResult<void> set_max_size(std::string_view label, std::optional<std::pair<double, double>> size) override {
        return act(label, [&](GtkWindow* w) {
            Tracked& tracked = tracked_.at(w);
            tracked.max_size = size;
            apply_size_limits(w, tracked);
        });
    }
    WindowResult<void> set_resizable(std::string_view label, bool resizable) override {
        return act(label, [&](GtkWindow* w) {
            Tracked& tracked = tracked_.at(w);
            // The stored limits stay in the entry while the size is fixed and apply again once the
            // window may be resized.
            tracked.resizable = resizable;
            apply_size_limits(w, tracked);
        });
    }
    WindowResult<void> set_always_on_top(std::string_view label, bool on_top) override {
        return act(label, [&](GtkWindow* w) { gtk_window_set_keep_above(w, on_top); });
    }

    void set_event_handler(WindowEventHandler handler) override {
        handler_ = std::move(handler);
        // Windows the shell made before now (main) get their events too.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            const char* role = gtk_window_get_role(window);
            // A toplevel without a role has no label to report events under, so it is left alone.
            if (role && *role) adopt(window, role);
        }
        // Frees the list but not the windows in it.
        g_list_free(toplevels);
    }

  private:
    static std::string missing(std::string_view label) { return fmt::format("window not found: {}", label); }

    // The shell names each of its windows by its label in the window role.
    GtkWindow* find(std::string_view label) {
        GtkWindow* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item && !found; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            // GTK may still list a window that is being destroyed. Skipping it frees its label for
            // a new window and keeps it from being adopted.
            if (gtk_widget_in_destruction(GTK_WIDGET(window))) continue;
            const char* role = gtk_window_get_role(window);
            if (role && label == role) found = window;
        }
        g_list_free(toplevels);
        // The operations that take a label all pass through here, which is why they can use
        // tracked_.at(window) after a successful lookup.
        if (found) adopt(found, std::string(label));
        return found;
    }

    // For bodies that can fail themselves. act() serves those that return nothing, and query()
    // those that return a value.
    template <class F>
    WindowResult<void> with(std::string_view label, F&& body) {
        GtkWindow* window = find(label);
        if (!window) return std::unexpected(missing(label));
        return body(window);
    }
    template <class F>
    WindowResult<void> act(std::string_view label, F&& body) {
        GtkWindow* window = find(label);
        if (!window) return std::unexpected(missing(label));
        body(window);
        return {};
    }
    // The result type is found by calling `body` with a null pointer inside decltype, which is not
    // evaluated.
    template <class F>
    auto query(std::string_view label, F&& body) -> WindowResult<decltype(body(static_cast<GtkWindow*>(nullptr)))> {
        GtkWindow* window = find(label);
        if (!window) return std::unexpected(missing(label));
        return body(window);
    }

    static bool has_state(GtkWindow* window, GdkWindowState state) {
        // A window that is not realised yet has no GdkWindow and counts as not being in the state.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk && (gdk_window_get_state(gdk) & state) != 0;
    }

    // The frame's rectangle (the window itself when it has none or is not on screen),
    // logical pixels.
    static GdkRectangle frame_of(GtkWindow* window) {
        GdkRectangle frame{};
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            gdk_window_get_frame_extents(gdk, &frame);
            return frame;
        }
        // These figures leave out the decorations, so coming_outer_size adds none for a window
        // that is not mapped.
        gtk_window_get_position(window, &frame.x, &frame.y);
        gtk_window_get_size(window, &frame.width, &frame.height);
        return frame;
    }

    // The outer size the window is about to have: a size just set reaches the frame only
    // once the window manager has configured it, so the frame's decorations are added
    // to the size set rather than the frame read as it still is.
    PixelSize coming_outer_size(GtkWindow* window) {
        const auto tracked = tracked_.find(window);
        if (tracked == tracked_.end() || !tracked->second.sized) return outer_size_of(window);
        const GdkRectangle frame = frame_of(window);
        int client_width = 0;
        int client_height = 0;
        gtk_window_get_size(window, &client_width, &client_height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        const auto [width, height] = tracked->second.size;
        // At scale 2, with 400x300 just set and the frame still 810x640 around a client area of
        // 800x600, the decorations are 10x40 and the result is 410x340 logical, 820x680 physical.
        // A frame reported smaller than the client area adds nothing.
        return {to_physical_size(width + std::max(0, frame.width - client_width), scale),
                to_physical_size(height + std::max(0, frame.height - client_height), scale)};
    }

    static PixelSize outer_size_of(GtkWindow* window) {
        const GdkRectangle frame = frame_of(window);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        return {to_physical_size(frame.width, scale), to_physical_size(frame.height, scale)};
    }

    // With the default north-west gravity the window manager puts the frame's top-left here.
    static void move_outer(GtkWindow* window, ScreenPoint at) {
        // The division below drops the remainder: at scale 2, x = 101 becomes logical 50, which
        // reads back as 100. The lower bound of 1 rules out dividing by zero.
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
        gtk_window_move(window, at.x / scale, at.y / scale);
    }

    static std::vector<MonitorInfo> all_monitors(GdkDisplay* display) {
        std::vector<MonitorInfo> list;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) list.push_back(monitor_info(monitor));
        }
        return list;
    }

    std::optional<MonitorInfo> primary_or_first() {
        // Two tests, because the query can fail and can also succeed without finding a primary
        // monitor.
        if (auto primary = primary_monitor(); primary && *primary) return *primary;
        if (auto list = monitors(); list && !list->empty()) return list->front();
        return std::nullopt;
    }

    // GDK answers the nearest monitor even for a window off every screen; the window
    // counts as on the monitor that holds its centre.
    std::optional<MonitorInfo> monitor_of(GtkWindow* window) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        const GdkRectangle frame = frame_of(window);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        // Scaled to physical pixels to match the rectangles that all_monitors returns.
        const ScreenPoint centre{to_physical(frame.x + frame.width / 2, scale),
                                 to_physical(frame.y + frame.height / 2, scale)};
        return monitor_containing(all_monitors(display), centre);
    }

    static void apply_size_limits(GtkWindow* window, const Tracked& tracked) {
        GdkGeometry geometry{};
        int mask = 0;
        // A fixed size takes the place of both limits, so min_size and max_size are not looked at.
        if (!tracked.resizable) {
            geometry.min_width = geometry.max_width = tracked.size.first;
            geometry.min_height = geometry.max_height = tracked.size.second;
            mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        } else if (tracked.min_size) {
            geometry.min_width = std::max(1, to_logical(tracked.min_size->first));
            geometry.min_height = std::max(1, to_logical(tracked.min_size->second));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (tracked.resizable && tracked.max_size) {
            geometry.max_width = std::max(1, to_logical(tracked.max_size->first));
            geometry.max_height = std::max(1, to_logical(tracked.max_size->second));
            mask |= GDK_HINT_MAX_SIZE;
        }
        // GTK replaces the earlier hints as a whole, so a mask of 0 clears them; this is how
        // lifting a limit takes effect.
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }

    // Does its work once per window; later calls stop at the mark.
    void adopt(GtkWindow* window, std::string label) {
        if (g_object_get_data(G_OBJECT(window), kAdoptedKey)) return;
        g_object_set_data(G_OBJECT(window), kAdoptedKey, this);
        Tracked tracked;
        tracked.label = std::move(label);
        // Must be read before the flag is set to TRUE below, or the window's original setting
        // would be lost.
        tracked.resizable = gtk_window_get_resizable(window) != FALSE;
        int width = -1;
        int height = -1;
        gtk_window_get_default_size(window, &width, &height);
        // GTK reports an unset default size as -1, and the current size is used then.
        if (width <= 0 || height <= 0) gtk_window_get_size(window, &width, &height);
        tracked.size = {std::max(1, width), std::max(1, height)};
        // The size belongs to the surface logic: no size request pins a minimum.
        gtk_widget_set_size_request(GTK_WIDGET(window), -1, -1);
        gtk_window_set_resizable(window, TRUE);
        apply_size_limits(window, tracked);
        // Stored before the signals are connected, so that the first event finds its entry.
        tracked_.insert_or_assign(window, std::move(tracked));
        g_signal_connect(window, "event", G_CALLBACK(&GtkWindowOps::on_event), this);
        g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowOps::on_destroy), this);
    }

    // Keeps tracked_ free of pointers to dead windows, which the destructor would otherwise use.
    static void on_destroy(GtkWidget* widget, gpointer self) {
        static_cast<GtkWindowOps*>(self)->tracked_.erase(GTK_WINDOW(widget));
    }

    // Connected to "event", which runs before the event's own signal, so the handler
    // decides a close before the shell's own delete handler sees it.
    static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer self) {
        auto& ops = *static_cast<GtkWindowOps*>(self);
        const auto it = ops.tracked_.find(GTK_WINDOW(widget));
        // Without a handler, FALSE lets the event take its normal course through GTK and the
        // shell.
        if (it == ops.tracked_.end() || !ops.handler_) return FALSE;
        // A copy, because the handler may destroy the window and with it the entry that holds the
        // label.
        const std::string label = it->second.label;
        using Kind = WindowEvent::Kind;
        switch (event->type) {
            case GDK_DELETE:
                if (ops.handler_(label, {Kind::close_requested, false})) gtk_widget_destroy(widget);
                // TRUE ends the event whichever way the handler decided; a refused close would
                // otherwise go on to GTK's default, which destroys the window.
                return TRUE;
            case GDK_CONFIGURE: {
                const GdkRectangle now{event->configure.x, event->configure.y, event->configure.width,
                                       event->configure.height};
                // Stored before a handler runs, because `it` may no longer be valid afterwards.
                const auto before = std::exchange(it->second.last_configure, now);
                const bool moved = !before || before->x != now.x || before->y != now.y;
                const bool resized = !before || before->width != now.width || before->height != now.height;
                if (resized) ops.handler_(label, {Kind::resized, false});
                // The handler for the resize may have closed the window, so the entry is looked up
                // again before the move is reported.
                if (moved && ops.tracked_.contains(GTK_WINDOW(widget))) ops.handler_(label, {Kind::moved, false});
                return FALSE;
            }
            case GDK_WINDOW_STATE: {
                const auto now = event->window_state.new_window_state;
                // XOR with the changed bits gives the old state: if the window is minimised now
                // and that bit is in changed_mask, it was not minimised before.
                const auto before = now ^ event->window_state.changed_mask;
                if (auto synthesised = event_for_minimize_change((before & GDK_WINDOW_STATE_ICONIFIED) != 0,
                                                                 (now & GDK_WINDOW_STATE_ICONIFIED) != 0)) {
                    ops.handler_(label, *synthesised);
                }
                return FALSE;
            }
            case GDK_FOCUS_CHANGE:
                ops.handler_(label, {Kind::focused, event->focus_change.in != 0});
                return FALSE;
            default:
                return FALSE;
        }
    }

    // Held by reference, so the shell must outlive this object.
    WindowShell& shell_;
    WindowEventHandler handler_;
    std::map<GtkWindow*, Tracked> tracked_;
};

}  // namespace

std::unique_ptr<WindowOps> make_gtk_window_ops(WindowShell& shell) { return std::make_unique<GtkWindowOps>(shell); }

// Runs the default main context, and with it the GTK callbacks, on the calling thread. done() is
// tested before the clock, so a condition that already holds gives true even with a limit of 0.
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // The iteration does not block, so the limit is checked even if no event arrives. The 2 ms
        // pause when nothing was dispatched keeps the loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

}  // namespace vyn::desktop::platform
