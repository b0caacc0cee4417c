/*
 * Plays the desktop's notification service for a test and keeps a record of what clients ask of
 * it. ExportedObject delivers each call to Impl::on_call on its loop thread, which stores it under
 * the mutex, wakes waiters and then replies or, with answers off, holds the call. The test thread
 * reads copies of the records through the getters or blocks in wait_for_notifications. Signals go
 * the other way: the emit methods send them straight from the calling thread over the same
 * connection.
 */
#include "tests/support/dbus/notification_server.hpp"

#include "tests/support/dbus/exported_object.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

namespace vyn::test {
namespace {

// GDBus checks incoming calls against this XML before on_call sees them, so the argument types
// here and the format strings in on_call have to change together.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct NotificationServer::Impl {
    Options options;
    std::unique_ptr<ExportedObject> bus;

    // Guards the lists and next_id, which the loop thread writes while the test thread reads. The
    // options are set before the bus starts and stay as they are, so they need no lock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> methods;
    std::vector<Notification> notifications;
    std::vector<std::uint32_t> closed;
    // Filled only when options.answers is false: these calls are held without a reply.
    std::vector<GDBusMethodInvocation*> unanswered;
    std::uint32_t next_id = 1;

    // As a member declared ahead of the mutex and the lists, bus would by default be destroyed
    // after them; the explicit reset turns that order round.
    ~Impl() {
        // The loop stops first: a handler may still be parking an invocation until then.
        bus.reset();
        for (auto* invocation : unanswered) g_object_unref(invocation);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        std::unique_lock lock(self->mutex);
        // Recorded before the check of options.answers, so methods() also lists calls that get no
        // reply. Such a Notify is not decoded and appears neither in notifications() nor in the
        // count that wait_for_notifications looks at.
        self->methods.emplace_back(method);
        self->changed.notify_all();
        if (!self->options.answers) {
            self->unanswered.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
            return;
        }
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
            for (const auto& c : self->options.capabilities) g_variant_builder_add(&builder, "s", c.c_str());
            lock.unlock();
            // g_variant_new takes over the builder's contents, so the builder needs no clearing
            // afterwards.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        } else if (g_strcmp0(method, "Notify") == 0) {
            Notification n;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            // "&s" lends pointers into parameters, which are copied into n below, while the
            // actions iterator and the hints variant are handed over and must be released here.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions,
                          &hints, &n.expire_timeout);
            n.app_name = app;
            n.app_icon = icon;
            n.summary = summary;
            n.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_loop(actions, "&s", &action)) n.actions.emplace_back(action);
            g_variant_iter_free(actions);
            guchar urgency = 0;
            // The lookup succeeds only if the hint is present and is a byte; otherwise urgency
            // stays empty, which a test can tell apart from a sent 0.
            if (g_variant_lookup(hints, "urgency", "y", &urgency)) n.urgency = urgency;
            const gchar* entry = nullptr;
            // entry points into the hints data, so it is copied before hints is released.
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
            g_variant_unref(hints);
            n.id = self->next_id++;
            std::uint32_t id = n.id;
            // Stored before the reply goes out, so a client that has received its id is sure to be
            // in notifications() already. Ids count up from 1: the first Notify gets 1, the second
            // 2.
            self->notifications.push_back(std::move(n));
            self->changed.notify_all();
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (g_strcmp0(method, "CloseNotification") == 0) {
            std::uint32_t id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->closed.push_back(id);
            lock.unlock();
            // Replies with no values and sends no NotificationClosed; a test that wants the signal
            // calls emit_notification_closed itself.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // Of the methods declared in the XML only GetServerInformation is left for this
            // branch.
            lock.unlock();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "vyn", "1", "1.2"));
        }
    }
};

NotificationServer::NotificationServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationServer::~NotificationServer() = default;

std::expected<std::unique_ptr<NotificationServer>, std::string> NotificationServer::start(
    const std::string& bus_address, Options options) {
    auto impl = std::make_unique<Impl>();
    // Must be in place before ExportedObject::start, whose loop thread may call on_call before
    // that function returns. For the same reason on_call does not use impl->bus.
    impl->options = std::move(options);
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
    auto bus = ExportedObject::start(bus_address, {kIntrospection, "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", &vtable, impl.get(),
                                                   "notification server"});
    if (!bus) return std::unexpected(std::move(bus.error()));
    impl->bus = std::move(*bus);
    return std::unique_ptr<NotificationServer>(new NotificationServer(std::move(impl)));
}

// Returns a copy, so the caller can walk the list while the loop thread goes on adding to it.
std::vector<std::string> NotificationServer::methods() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->methods;
}

std::vector<NotificationServer::Notification> NotificationServer::notifications() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->notifications;
}

std::vector<std::uint32_t> NotificationServer::closed_ids() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

// Counts all notifications since the start, not since this call: after two have been seen, waiting
// for the next one takes a count of 3. Returns at once if enough are there, and false if the
// timeout passes first.
bool NotificationServer::wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->notifications.size() >= count; });
}

// The null destination broadcasts the signal to every matching subscriber on the bus. The id is
// sent as given, without a check against the recorded notifications.
void NotificationServer::emit_action_invoked(std::uint32_t id, const std::string& key) {
    g_dbus_connection_emit_signal(impl_->bus->connection(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
}

void NotificationServer::emit_notification_closed(std::uint32_t id, std::uint32_t reason) {
    g_dbus_connection_emit_signal(impl_->bus->connection(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
}

}  // namespace vyn::test
