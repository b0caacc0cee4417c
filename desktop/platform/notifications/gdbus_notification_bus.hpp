#pragma once

#include <memory>

#include "core/runtime/env.hpp"
#include "desktop/platform/notifications/notification_bus.hpp"

namespace vyn::desktop::platform {

// org.freedesktop.Notifications on the session bus, through GDBus. Has its own bus
// connection (connected on first use and again after the bus went away) and its own
// thread running the GLib context that delivers the server's signals, so it works with
// or without a GTK main loop.
class GdbusNotificationBus final : public NotificationBus {
  public:
    // The session bus is found through DBUS_SESSION_BUS_ADDRESS of `env` (read when a
    // connection is made), else GLib's own lookup.
    explicit GdbusNotificationBus(const runtime::Env& env = runtime::current_env());
    ~GdbusNotificationBus() override;
    GdbusNotificationBus(const GdbusNotificationBus&) = delete;
    GdbusNotificationBus& operator=(const GdbusNotificationBus&) = delete;

    std::expected<std::vector<std::string>, NotificationBusError> get_capabilities() override;
    std::expected<PostedNotification, NotificationBusError> notify(const NotifyRequest& request) override;
    std::expected<void, NotificationBusError> close_notification(std::uint32_t id) override;
    void set_signal_handler(std::function<void(const NotificationSignal&)> handler) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyn::desktop::platform
