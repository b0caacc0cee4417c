/*
 * Sizes, places and shows windows through the host's window operations. set_window_surface
 * switches the main window to another surface: it computes a size that fits the monitor, pins the
 * window to it, records the surface in the host state, corrects the position and shows the window
 * unless a hidden start is still in force. Calls whose result is cast away are best effort, while
 * a failed resize ends the switch with an error. The start position at set-up is handled
 * separately by place_main_window.
 */
#include "desktop/integration/window_surface.hpp"

#include <algorithm>
#include <cstdint>

#include "desktop/integration/surface.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {
namespace {

// The monitor that holds the largest part of `window`; none when no monitor can be read or
// none holds any of it.
std::optional<platform::MonitorInfo> monitor_holding(platform::WindowOps& windows, const ScreenRect& window) {
    const auto list = windows.monitors();
    if (!list) return std::nullopt;
    std::optional<platform::MonitorInfo> best;
    std::int64_t best_area = 0;
    for (const auto& monitor : *list) {
        const auto& m = monitor.rect;
        // The overlap is the nearer right edge minus the farther left edge, floored at zero. A
        // monitor from 0 to 1920 and a window at 1800 with width 380 share 120 pixels. The edges
        // are summed in 64 bits because position plus width may exceed 32.
        const std::int64_t width = std::max<std::int64_t>(
            0, std::min<std::int64_t>(std::int64_t{m.x} + m.width, std::int64_t{window.x} + window.width) -
                   std::max<std::int64_t>(m.x, window.x));
        const std::int64_t height = std::max<std::int64_t>(
            0, std::min<std::int64_t>(std::int64_t{m.y} + m.height, std::int64_t{window.y} + window.height) -
                   std::max<std::int64_t>(m.y, window.y));
        // The strict comparison leaves a tie with the monitor listed first and keeps one with no
        // overlap from being chosen.
        if (width * height > best_area) {
            best_area = width * height;
            best = monitor;
        }
    }
    return best;
}

}  // namespace

MonitorRects monitor_rects(platform::WindowOps& windows) {
    std::vector<ScreenRect> list;
    if (auto monitors = windows.monitors())
        for (const auto& m : *monitors) list.push_back(m.rect);
    std::optional<ScreenRect> primary;
    // Two checks are needed: the call may fail, or succeed and report that there is no primary
    // monitor.
    if (auto found = windows.primary_monitor(); found && *found) primary = (*found)->rect;
    return make_monitor_rects(std::move(list), primary);
}

std::expected<void, std::string> set_window_surface(DesktopHost& host, std::string_view mode, double text_scale,
                                                    bool on_top) {
    // An unknown word or a missing main window is refused before anything has been changed.
    auto surface = surface_from_word(mode);
    if (!surface) return std::unexpected("unknown surface " + std::string(mode));
    auto& windows = host.windows;
    if (!windows.exists(manifest::kMainLabel)) return std::unexpected(std::string("main window missing"));

    LogicalSize size = surface_size(*surface, text_scale);
    std::optional<platform::MonitorInfo> monitor;
    // The primary monitor stands in when the current one is unknown; with neither, the size is
    // left unlimited by a work area.
    if (auto current = windows.current_monitor(manifest::kMainLabel); current && *current) monitor = *current;
    else if (auto primary = windows.primary_monitor(); primary && *primary) monitor = *primary;
    if (monitor) size = limit_to_work_area(size, monitor->work_area.width, monitor->work_area.height, monitor->scale);

    (void)windows.set_min_size(manifest::kMainLabel, std::nullopt);
    (void)windows.set_max_size(manifest::kMainLabel, std::nullopt);
    (void)windows.set_resizable(manifest::kMainLabel, true);
    // The limits are lifted first because the previous switch set minimum and maximum to the old
    // size, which would hold the window there. Once resized, it is pinned again at the new size. A
    // failure returns before the stored surface changes.
    if (auto sized = windows.set_inner_size(manifest::kMainLabel, size.width, size.height); !sized)
        return std::unexpected(sized.error());
    (void)windows.set_min_size(manifest::kMainLabel, std::pair{size.width, size.height});
    (void)windows.set_max_size(manifest::kMainLabel, std::pair{size.width, size.height});
    (void)windows.set_resizable(manifest::kMainLabel, false);

    Surface previous;
    {
        // Reading the old surface and storing the new one under one lock keeps two switches from
        // both seeing the same previous value.
        auto stored = lock_ignoring_poison(host.state.surface);
        previous = *stored;
        *stored = *surface;
    }

    std::optional<ScreenPoint> requested;
    // The remembered place applies only on entry to the strip; a repeated call, say for a new text
    // scale, leaves a strip the user has moved where it is.
    if (*surface == Surface::strip && previous != Surface::strip) {
        if (auto remembered = copy_of(host.state.prefs).strip_position) {
            const auto rects = monitor_rects(windows);
            // This size is used for the reachability test only when the real outer size cannot be
            // read.
            platform::PixelSize outer{380, 64};
            if (auto read = windows.outer_size(manifest::kMainLabel)) outer = *read;
            // If the remembered place is not reachable on the present monitors, no move is
            // requested and the window's own position is used below.
            if (position_reachable({remembered->x, remembered->y, outer.width, outer.height}, rects.monitors)) {
                requested = ScreenPoint{remembered->x, remembered->y};
                (void)windows.set_outer_position(manifest::kMainLabel, *requested);
            }
        }
    }

    // A move is a request to the window manager: until it has placed the window, the frame
    // still shows the old place (and the old place's monitor), so the place just asked for
    // is the one kept inside the work area.
    std::optional<ScreenPoint> position = requested;
    if (!position) {
        if (auto read = windows.outer_position(manifest::kMainLabel)) position = *read;
    }
    auto outer = windows.outer_size(manifest::kMainLabel);
    std::optional<platform::MonitorInfo> holder;
    if (requested && outer) holder = monitor_holding(windows, {requested->x, requested->y, outer->width, outer->height});
    // Reached without a requested place, without an outer size, or when the requested frame
    // touches no monitor.
    if (!holder) {
        if (auto current = windows.current_monitor(manifest::kMainLabel); current && *current) holder = *current;
    }
    // The correction needs position, size and monitor; if one is absent, the window stays where it
    // is.
    if (position && outer && holder) {
        const auto inside = keep_inside(*position, outer->width, outer->height, holder->work_area);
        if (inside != *position) (void)windows.set_outer_position(manifest::kMainLabel, inside);
    }

    (void)windows.set_always_on_top(manifest::kMainLabel, on_top || *surface == Surface::strip);

    // Switching to the card or the strip ends a hidden start for good; other surfaces are sized
    // and placed but stay hidden while the flag is set.
    if (*surface == Surface::card || *surface == Surface::strip) host.state.start_hidden.exchange(false);
    if (!host.state.start_hidden.load()) (void)windows.show(manifest::kMainLabel);
    return {};
}

// Acts on the window named by the caller, not on the main window by default. A word other than the
// two known ones is an error and touches no window.
std::expected<void, std::string> window_control(DesktopHost& host, std::string_view caller, std::string_view action) {
    platform::WindowResult<void> done;
    if (action == "minimize") done = host.windows.minimize(caller);
    else if (action == "close") done = host.windows.request_close(caller);
    else return std::unexpected("unknown window action " + std::string(action));
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> set_always_on_top(DesktopHost& host, std::string_view caller, bool enabled) {
    if (auto done = host.windows.set_always_on_top(caller, enabled); !done) return std::unexpected(done.error());
    return {};
}

void place_main_window(DesktopHost& host, const std::optional<SavedWindow>& saved) {
    if (!saved) {
        (void)host.windows.center(manifest::kMainLabel);
        return;
    }
    double scale = 1.0;
    if (auto read = host.windows.scale_factor(manifest::kMainLabel)) scale = *read;
    // An empty target means the window is not moved; an unreadable scale counts as 1.
    auto target = main_window_start_position(ScreenPoint{saved->x, saved->y}, scale, monitor_rects(host.windows));
    if (target) (void)host.windows.set_outer_position(manifest::kMainLabel, *target);
}

}  // namespace vyn::desktop::integration
