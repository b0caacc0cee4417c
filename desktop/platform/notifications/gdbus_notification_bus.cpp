#include "desktop/platform/notifications/gdbus_notification_bus.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

namespace vyn::desktop::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectDeleter>;

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

NotificationBusError error_from(GError* raw) {
    ErrorPtr error(raw);
    NotificationBusError out;
    if (!error) {
        out.message = "no reply";
        return out;
    }
    out.timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_dbus_error_strip_remote_error(error.get());
    out.message = error->message ? error->message : "";
    return out;
}

}  // namespace

struct GdbusNotificationBus::Impl {
    explicit Impl(const runtime::Env& env_in) : env(env_in) {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        signal_thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            drop_connection();
        }
        g_main_loop_quit(loop);
        // Wake the loop in case it has not started running yet.
        g_main_context_wakeup(context);
        if (signal_thread.joinable()) signal_thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Caller holds `mutex`.
    void drop_connection() {
        if (!connection) return;
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
        subscription = 0;
        connection.reset();
    }

    std::expected<GDBusConnection*, NotificationBusError> connect() {
        std::lock_guard lock(mutex);
        if (connection && !g_dbus_connection_is_closed(connection.get())) return connection.get();
        drop_connection();
        std::string address;
        if (auto value = env.get("DBUS_SESSION_BUS_ADDRESS"); value && !value->empty()) {
            address = *value;
        } else {
            GError* error = nullptr;
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!found) return std::unexpected(error_from(error));
            address = found;
            g_free(found);
        }
        GError* error = nullptr;
        GDBusConnection* made = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!made) return std::unexpected(error_from(error));
        g_dbus_connection_set_exit_on_close(made, FALSE);
        connection.reset(made);
        subscription = subscribe_on_signal_thread(made);
        return made;
    }

    // GDBus delivers a subscription's signals in the context that was the thread
    // default when it was made, and only the thread running that context may make it
    // the default; so the subscription is made there.
    guint subscribe_on_signal_thread(GDBusConnection* bus) {
        auto subscribe = [this, bus] {
            return g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, nullptr, kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
        };
        if (std::this_thread::get_id() == signal_thread.get_id()) return subscribe();
        struct Job {
            std::function<guint()> run;
            std::promise<guint> done;
        } job{subscribe, {}};
        auto subscribed = job.done.get_future();
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->done.set_value(j->run());
                return G_SOURCE_REMOVE;
            },
            &job);
        return subscribed.get();
    }

    struct Reply {
        VariantPtr body;
        std::string sender;
    };

    std::expected<Reply, NotificationBusError> call(const char* method, GVariant* parameters,
                                                    const char* reply_type) {
        VariantPtr owned_parameters(parameters ? g_variant_ref_sink(parameters) : nullptr);
        auto bus = connect();
        if (!bus) return std::unexpected(bus.error());
        ObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(kName, kPath, kInterface, method));
        if (owned_parameters) g_dbus_message_set_body(message.get(), owned_parameters.get());
        GError* error = nullptr;
        ObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
            *bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
            static_cast<gint>(kNotificationCallTimeout.count()), nullptr, nullptr, &error));
        if (!reply) return std::unexpected(error_from(error));
        if (g_dbus_message_to_gerror(reply.get(), &error)) return std::unexpected(error_from(error));
        GVariant* body = g_dbus_message_get_body(reply.get());
        if (!body && g_strcmp0(reply_type, "()") == 0) return Reply{VariantPtr(), ""};
        if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type)))
            return std::unexpected(NotificationBusError{"unexpected reply to " + std::string(method), false});
        const char* sender = g_dbus_message_get_sender(reply.get());
        return Reply{VariantPtr(g_variant_ref(body)), sender ? sender : ""};
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer user_data) {
        auto* self = static_cast<Impl*>(user_data);
        NotificationSignal signal;
        signal.sender = sender ? sender : "";
        if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &signal.id, &key);
            signal.kind = NotificationSignal::Kind::action_invoked;
            signal.action_key = key ? key : "";
        } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &signal.id, &signal.reason);
            signal.kind = NotificationSignal::Kind::closed;
        } else {
            return;
        }
        std::lock_guard lock(self->handler_mutex);
        if (self->handler) self->handler(signal);
    }

    const runtime::Env& env;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread signal_thread;

    std::mutex mutex;  // guards connection and subscription
    ObjectPtr<GDBusConnection> connection;
    guint subscription = 0;

    std::mutex handler_mutex;
    std::function<void(const NotificationSignal&)> handler;
};

GdbusNotificationBus::GdbusNotificationBus(const runtime::Env& env) : impl_(std::make_unique<Impl>(env)) {}

GdbusNotificationBus::~GdbusNotificationBus() = default;

std::expected<std::vector<std::string>, NotificationBusError> GdbusNotificationBus::get_capabilities() {
    auto reply = impl_->call("GetCapabilities", nullptr, "(as)");
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::string> capabilities;
    GVariantIter* iter = nullptr;
    g_variant_get(reply->body.get(), "(as)", &iter);
    const gchar* item = nullptr;
    while (g_variant_iter_loop(iter, "&s", &item)) capabilities.emplace_back(item);
    g_variant_iter_free(iter);
    return capabilities;
}

std::expected<PostedNotification, NotificationBusError> GdbusNotificationBus::notify(const NotifyRequest& request) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& item : request.actions) g_variant_builder_add(&actions, "s", item.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (request.urgency) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*request.urgency));
    if (request.desktop_entry)
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request.desktop_entry->c_str()));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), 0u, "",
                                         request.summary.c_str(), request.body.c_str(), &actions, &hints,
                                         request.expire_timeout);
    auto reply = impl_->call("Notify", parameters, "(u)");
    if (!reply) return std::unexpected(reply.error());
    PostedNotification posted;
    g_variant_get(reply->body.get(), "(u)", &posted.id);
    posted.server = reply->sender;
    return posted;
}

std::expected<void, NotificationBusError> GdbusNotificationBus::close_notification(std::uint32_t id) {
    auto reply = impl_->call("CloseNotification", g_variant_new("(u)", id), "()");
    if (!reply) return std::unexpected(reply.error());
    return {};
}

void GdbusNotificationBus::set_signal_handler(std::function<void(const NotificationSignal&)> handler) {
    std::lock_guard lock(impl_->handler_mutex);
    impl_->handler = std::move(handler);
}

}  // namespace vyn::desktop::platform
