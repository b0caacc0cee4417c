/*
 * Plays the tray watcher that status icons register with, including one that is not ready at
 * first. Impl::on_call and Impl::on_get run on the loop thread of ExportedObject and share the
 * item list, the answering flag and the refusal count with the test thread under one mutex. With
 * answering off, registrations fail and are counted until host_registers switches it on and
 * announces a host.
 */
#include "tests/support/dbus/status_notifier_watcher.hpp"

#include "tests/support/dbus/exported_object.hpp"

#include <gio/gio.h>

#include <mutex>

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
    // Written only before the bus starts, so on_get reads it without the lock.
    bool host_registered = true;
    mutable std::mutex mutex;
    bool answering = true;
    // Counts the item registrations turned away while answering was false. It is not reset, so a
    // test can still read it after host_registers.
    int refused = 0;
    std::vector<std::string> items;
    // Last, so the loop that runs the handlers stops before the state they touch goes.
    std::unique_ptr<ExportedObject> bus;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* name = nullptr;
            g_variant_get(parameters, "(&s)", &name);
            std::lock_guard lock(self->mutex);
            // Started with answering false, a first registration gives refused 1 and an empty
            // list; the same call after host_registers is added to the list and leaves refused at
            // 1.
            if (!self->answering) {
                ++self->refused;
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                           "no object at /StatusNotifierWatcher yet");
                return;
            }
            self->items.emplace_back(name);
        }
        // Reached by accepted items and by RegisterStatusNotifierHost, which gets the same empty
        // reply but leaves no record.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_registered);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // The only declared property left here is RegisteredStatusNotifierItems. The list is built
        // under the lock, as the strings are copied into the variant one by one.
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
    const std::string& bus_address, bool host_registered, bool answering) {
    // Both flags are set before ExportedObject::start, because a client may register as soon as
    // the name is owned, before impl->bus is assigned. The handlers get impl.get(), which stays
    // the same when impl is moved below.
    auto impl = std::make_unique<Impl>();
    impl->host_registered = host_registered;
    impl->answering = answering;
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
    auto bus = ExportedObject::start(
        bus_address, {kXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", &vtable, impl.get(), "watcher"});
    if (!bus) return std::unexpected(std::move(bus.error()));
    impl->bus = std::move(*bus);
    return std::unique_ptr<StatusNotifierWatcher>(new StatusNotifierWatcher(std::move(impl)));
}

std::vector<std::string> StatusNotifierWatcher::items() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->items;
}

int StatusNotifierWatcher::refused() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused;
}

// The flag changes before the signal goes out, so a client that registers again in response is
// accepted. The inner block releases the mutex first, which keeps the emit outside the lock.
void StatusNotifierWatcher::host_registers() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->answering = true;
    }
    g_dbus_connection_emit_signal(impl_->bus->connection(), nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr, nullptr);
}

}  // namespace vyn::test
