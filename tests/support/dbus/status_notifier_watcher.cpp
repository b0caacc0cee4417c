#include "tests/support/dbus/status_notifier_watcher.hpp"

#include <gio/gio.h>

#include <mutex>
#include <thread>

namespace vyn::test {
namespace {

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

}  // namespace

struct StatusNotifierWatcher::Impl {
    bool host_registered = true;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    mutable std::mutex mutex;
    std::vector<std::string> items;

    ~Impl() {
        if (connection && registration) g_dbus_connection_unregister_object(connection, registration);
        g_main_loop_quit(loop);
        g_main_context_wakeup(context);
        if (thread.joinable()) thread.join();
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* name = nullptr;
            g_variant_get(parameters, "(&s)", &name);
            std::lock_guard lock(self->mutex);
            self->items.emplace_back(name);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_registered);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex);
        for (const auto& item : self->items) g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
};

StatusNotifierWatcher::StatusNotifierWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierWatcher::~StatusNotifierWatcher() = default;

std::expected<std::unique_ptr<StatusNotifierWatcher>, std::string> StatusNotifierWatcher::start(
    const std::string& bus_address, bool host_registered) {
    auto impl = std::make_unique<Impl>();
    impl->host_registered = host_registered;
    GError* error = nullptr;
    impl->connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    auto fail = [&](const char* what) {
        std::string text = std::string("watcher: ") + what + (error ? std::string(": ") + error->message : "");
        if (error) g_error_free(error);
        return std::unexpected(text);
    };
    if (!impl->connection) return fail("connect");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
    g_main_context_push_thread_default(impl->context);
    impl->registration = g_dbus_connection_register_object(impl->connection, "/StatusNotifierWatcher",
                                                           node->interfaces[0], &vtable, impl.get(), nullptr, &error);
    g_main_context_pop_thread_default(impl->context);
    g_dbus_node_info_unref(node);
    if (!impl->registration) return fail("register");
    GVariant* reply = g_dbus_connection_call_sync(impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail("own name");
    g_variant_unref(reply);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    return std::unique_ptr<StatusNotifierWatcher>(new StatusNotifierWatcher(std::move(impl)));
}

std::vector<std::string> StatusNotifierWatcher::items() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->items;
}

}  // namespace vyn::test
