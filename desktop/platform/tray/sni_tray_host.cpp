#include "desktop/platform/tray/sni_tray_host.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vyn::desktop::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 2000;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) {
        g_dbus_error_strip_remote_error(error);
        text = error->message;
        g_error_free(error);
    }
    return text;
}

// One image of the IconPixmap property: ARGB32, each pixel in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

std::vector<Pixmap> decode_pixmaps(const std::vector<std::span<const std::uint8_t>>& pngs) {
    std::vector<Pixmap> pixmaps;
    for (const auto png : pngs) {
        auto* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
            GdkPixbuf* rgba = gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader), FALSE, 0, 0, 0);
            Pixmap pixmap{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
            pixmap.argb.reserve(std::size_t(pixmap.width) * pixmap.height * 4);
            for (int y = 0; y < pixmap.height; ++y) {
                const guint8* row = pixels + std::ptrdiff_t(y) * stride;
                for (int x = 0; x < pixmap.width; ++x) {
                    const guint8* p = row + x * 4;
                    pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
                }
            }
            g_object_unref(rgba);
            pixmaps.push_back(std::move(pixmap));
        }
        g_object_unref(loader);
    }
    return pixmaps;
}

GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& pixmap : pixmaps) {
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1));
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

// One icon: its bus name, object and tooltip. Lives on the host's context thread.
class SniIcon;

struct SniTrayHost::Impl {
    const runtime::Env& env;
    PostToMain post_to_main;
    PointerPosition pointer_position;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::atomic<int> next_icon{1};

    Impl(const runtime::Env& e, PostToMain post, PointerPosition pointer)
        : env(e), post_to_main(std::move(post)), pointer_position(std::move(pointer)) {
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }
    ~Impl() {
        g_main_loop_quit(loop);
        g_main_context_wakeup(context);
        if (thread.joinable()) thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `work` on the context thread and waits for it.
    template <class F>
    auto on_context(F work) -> decltype(work()) {
        using R = decltype(work());
        struct Job {
            F work;
            std::promise<R> done;
        } job{std::move(work), {}};
        auto result = job.done.get_future();
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->done.set_value(j->work());
                return G_SOURCE_REMOVE;
            },
            &job);
        return result.get();
    }
};

class SniIcon final : public TrayIcon {
  public:
    SniIcon(std::shared_ptr<SniTrayHost::Impl> host, TrayIconLook look, std::function<void(const TrayClick&)> on_click)
        : host_(std::move(host)),
          spec_(std::move(look)),
          pixmaps_(decode_pixmaps(spec_.icon_pngs)),
          on_click_(std::move(on_click)) {}

    ~SniIcon() override {
        host_->on_context([this] {
            if (watch_) g_bus_unwatch_name(watch_);
            if (connection_) {
                if (host_signal_) g_dbus_connection_signal_unsubscribe(connection_, host_signal_);
                if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
            }
            return 0;
        });
    }

    // On the context thread: connect, export the item, own a name, register with the
    // watcher.
    std::expected<void, std::string> start() {
        std::string address;
        if (auto value = host_->env.get("DBUS_SESSION_BUS_ADDRESS"); value && !value->empty()) {
            address = *value;
        } else {
            GError* error = nullptr;
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!found) return std::unexpected("tray: " + take_error(error));
            address = found;
            g_free(found);
        }
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) return std::unexpected("tray: " + take_error(error));
        g_dbus_connection_set_exit_on_close(connection_, FALSE);

        GVariant* host_registered = g_dbus_connection_call_sync(
            connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
        if (!host_registered) return std::unexpected("no StatusNotifierWatcher: " + take_error(error));
        GVariant* inner = nullptr;
        g_variant_get(host_registered, "(v)", &inner);
        const bool has_host = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
        g_variant_unref(inner);
        g_variant_unref(host_registered);
        if (!has_host) return std::unexpected(std::string("no StatusNotifierHost is registered"));

        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&SniIcon::on_call, &SniIcon::on_get_property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, kItemPath, node->interfaces[0], &vtable, this,
                                                          nullptr, &error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0) return std::unexpected("tray: " + take_error(error));

        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                std::to_string(host_->next_icon++);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
            nullptr, &error);
        if (!owned) return std::unexpected("tray: " + take_error(error));
        g_variant_unref(owned);

        // Registered with the watcher's own connection, so that any later owner of the name
        // is known for a restarted panel, however soon it comes.
        GVariant* owner = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            &error);
        if (!owner) return std::unexpected("tray: " + take_error(error));
        const gchar* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        watcher_owner_ = unique;
        g_variant_unref(owner);
        GVariant* registered = g_dbus_connection_call_sync(
            connection_, watcher_owner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            &error);
        if (!registered) return std::unexpected("tray: " + take_error(error));
        g_variant_unref(registered);
        shown_ = true;
        // A panel that restarts brings a new watcher, which knows no items: register
        // with each new owner of the name. A watcher may own its name before its object
        // answers, so an item that could not register then does so when the panel's host
        // registers with that watcher.
        watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &SniIcon::on_watcher_appeared, &SniIcon::on_watcher_vanished, this,
                                                nullptr);
        host_signal_ = g_dbus_connection_signal_subscribe(connection_, kWatcherName, kWatcherName,
                                                          "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &SniIcon::on_host_registered,
                                                          this, nullptr);
        return {};
    }

    bool shown() const override { return shown_.load(); }

    std::expected<void, std::string> set_tooltip(std::string_view tooltip) override {
        std::string text(tooltip);
        return host_->on_context([this, text]() -> std::expected<void, std::string> {
            tooltip_ = text;
            GError* error = nullptr;
            if (!g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr,
                                               &error))
                return std::unexpected("tray: " + take_error(error));
            return {};
        });
    }

  private:
    // On the context thread.
    static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        if (self->watcher_owner_ == owner) return;
        self->watcher_owner_ = owner;
        self->shown_ = false;
        self->register_item(connection);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<SniIcon*>(data)->shown_ = false;
    }

    // On the context thread: the watcher now has a host to show items.
    static void on_host_registered(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant*, gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        if (!self->shown_) self->register_item(connection);
    }

    // On the context thread: registers the item with the watcher that owns the name now.
    void register_item(GDBusConnection* connection) {
        GError* error = nullptr;
        GVariant* registered = g_dbus_connection_call_sync(
            connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            &error);
        if (registered) {
            g_variant_unref(registered);
            shown_ = true;
        } else {
            g_clear_error(&error);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<SniIcon*>(user_data);
        const bool left = g_strcmp0(method, "Activate") == 0;
        const bool right = g_strcmp0(method, "ContextMenu") == 0;
        if ((left || right) && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
            gint32 x = 0, y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            TrayClick click{left ? TrayClick::Button::left : TrayClick::Button::right, double(x), double(y)};
            auto host = self->host_;
            auto handler = self->on_click_;
            host->post_to_main([host, handler, click]() mutable {
                if (click.x == 0 && click.y == 0 && host->pointer_position) {
                    auto [px, py] = host->pointer_position();
                    click.x = px;
                    click.y = py;
                }
                if (handler) handler(click);
            });
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer user_data) {
        auto* self = static_cast<SniIcon*>(user_data);
        if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
        if (g_strcmp0(name, "Id") == 0) return g_variant_new_string(self->spec_.id.c_str());
        if (g_strcmp0(name, "Title") == 0) return g_variant_new_string(self->spec_.tooltip.c_str());
        if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
        if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string(self->spec_.icon_name.c_str());
        if (g_strcmp0(name, "IconThemePath") == 0) return g_variant_new_string(self->spec_.icon_theme_path.c_str());
        if (g_strcmp0(name, "IconPixmap") == 0) return pixmaps_variant(self->pixmaps_);
        if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
        if (g_strcmp0(name, "ToolTip") == 0) {
            GVariantBuilder pixmaps;
            g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
            return g_variant_new("(sa(iiay)ss)", self->spec_.icon_name.c_str(), &pixmaps, self->tooltip_.c_str(), "");
        }
        return nullptr;
    }

    friend class SniTrayHost;
    std::shared_ptr<SniTrayHost::Impl> host_;
    TrayIconLook spec_;
    std::vector<Pixmap> pixmaps_;
    std::function<void(const TrayClick&)> on_click_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint watch_ = 0;
    guint host_signal_ = 0;
    std::string name_;
    std::atomic<bool> shown_{false};
    std::string watcher_owner_;  // the unique name registered with; context thread only

  public:
    std::string tooltip_;
};

SniTrayHost::SniTrayHost(const runtime::Env& env, PostToMain post_to_main, PointerPosition pointer_position)
    : impl_(std::make_shared<Impl>(env, std::move(post_to_main), std::move(pointer_position))) {}

SniTrayHost::~SniTrayHost() = default;

std::expected<std::shared_ptr<TrayIcon>, std::string> SniTrayHost::create_icon(
    const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) {
    auto icon = std::make_shared<SniIcon>(impl_, look, std::move(on_click));
    icon->tooltip_ = look.tooltip;
    auto started = impl_->on_context([&icon] { return icon->start(); });
    if (!started) return std::unexpected(started.error());
    return std::shared_ptr<TrayIcon>(std::move(icon));
}

}  // namespace vyn::desktop::platform
