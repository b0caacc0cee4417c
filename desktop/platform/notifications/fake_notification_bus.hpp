#pragma once

#include <mutex>

#include "desktop/platform/notifications/notification_bus.hpp"

namespace vyn::desktop::platform {

// An in-process notification server for tests: records every call, answers with
// scripted capabilities and failures, and emits signals on the test's thread.
class FakeNotificationBus final : public NotificationBus {
  public:
    static constexpr const char* kServerName = ":1.42";

    struct Call {
        std::string method;  // "GetCapabilities", "Notify", "CloseNotification"
        NotifyRequest request;  // Notify
        std::uint32_t id = 0;   // CloseNotification, or the id Notify answered
    };

    std::expected<std::vector<std::string>, NotificationBusError> get_capabilities() override;
    std::expected<PostedNotification, NotificationBusError> notify(const NotifyRequest& request) override;
    std::expected<void, NotificationBusError> close_notification(std::uint32_t id) override;
    void set_signal_handler(std::function<void(const NotificationSignal&)> handler) override;

    // Scripting.
    void set_capabilities(std::vector<std::string> capabilities);
    void fail_capabilities(std::optional<NotificationBusError> error);
    void fail_notify(std::optional<NotificationBusError> error);
    void fail_close(std::optional<NotificationBusError> error);

    // Inspection.
    std::vector<Call> calls() const;
    std::vector<std::string> methods() const;
    std::vector<Call> notifies() const;

    // Signals as the server would send them (sender defaults to the server).
    void invoke_action(std::uint32_t id, std::string key, std::string sender = kServerName);
    void close_by_server(std::uint32_t id, std::uint32_t reason = 2, std::string sender = kServerName);

  private:
    void emit(const NotificationSignal& signal);

    mutable std::mutex mutex_;
    std::vector<std::string> capabilities_{"body", "body-markup", "actions"};
    std::optional<NotificationBusError> capabilities_error_, notify_error_, close_error_;
    std::uint32_t next_id_ = 1;
    std::vector<Call> calls_;
    std::mutex handler_mutex_;  // held while the handler runs
    std::function<void(const NotificationSignal&)> handler_;  // guarded by handler_mutex_
};

}  // namespace vyn::desktop::platform
