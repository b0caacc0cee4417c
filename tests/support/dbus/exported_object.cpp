/*
 * Puts one object on a bus and serves it from a thread of its own. ExportedObject::start connects,
 * registers the object, claims the bus name and only then starts the loop thread; calls that
 * arrive earlier wait in the context until the loop runs. Impl holds the context, loop, connection
 * and registration as soon as they exist, so an early return cleans up through its destructor.
 */
#include "tests/support/dbus/exported_object.hpp"

#include <gio/gio.h>

#include <thread>

namespace vyn::test {

struct ExportedObject::Impl {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    GDBusConnection* connection = nullptr;
    guint registration = 0;

    // The join has to come before the connection, loop and context are released, since a handler
    // may still be running on that thread.
    ~Impl() {
        if (connection && registration)
            g_dbus_connection_unregister_object(connection, registration);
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
};

ExportedObject::ExportedObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExportedObject::~ExportedObject() = default;

GDBusConnection* ExportedObject::connection() const { return impl_->connection; }

std::expected<std::unique_ptr<ExportedObject>, std::string> ExportedObject::start(
    const std::string& bus_address, const Description& description) {
    auto impl = std::make_unique<Impl>();
    GError* error = nullptr;
    // Copies the message before freeing the error. When the bus replied but did not grant the
    // name, error is null and the text ends with the step.
    auto fail = [&](const char* step) {
        std::string text = std::string(description.what) + ": " + step +
                           (error ? std::string(": ") + error->message : "");
        if (error) g_error_free(error);
        return std::unexpected(text);
    };
    impl->connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!impl->connection) return fail("connect");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(description.introspection_xml, nullptr);
    // Registered with the loop's context as the thread default, so the handlers run on its thread.
    g_main_context_push_thread_default(impl->context);
    impl->registration = g_dbus_connection_register_object(
        impl->connection, description.object_path, node->interfaces[0], description.vtable,
        description.user_data, nullptr, &error);
    g_main_context_pop_thread_default(impl->context);
    g_dbus_node_info_unref(node);
    if (impl->registration == 0) return fail("register");
    // The blocking call works before the loop runs, because GDBus receives replies on its own
    // worker thread. Flag 4 asks the bus not to queue for a taken name, and result 1 means this
    // connection now owns it.
    GVariant* reply = g_dbus_connection_call_sync(
        impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", description.bus_name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail("own name");
    std::uint32_t result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return fail("name already owned");
    // The pointer stays valid after impl is moved into the returned object: moving a unique_ptr
    // leaves the Impl where it is.
    auto* raw = impl.get();
    impl->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    return std::unique_ptr<ExportedObject>(new ExportedObject(std::move(impl)));
}

}  // namespace vyn::test
