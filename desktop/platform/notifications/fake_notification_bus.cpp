#include "desktop/platform/notifications/fake_notification_bus.hpp"

namespace vyn::desktop::platform {

std::expected<std::vector<std::string>, NotificationBusError> FakeNotificationBus::get_capabilities() {
    std::lock_guard lock(mutex_);
    calls_.push_back({"GetCapabilities", {}, 0});
    if (capabilities_error_) return std::unexpected(*capabilities_error_);
    return capabilities_;
}

std::expected<PostedNotification, NotificationBusError> FakeNotificationBus::notify(const NotifyRequest& request) {
    std::lock_guard lock(mutex_);
    if (notify_error_) {
        calls_.push_back({"Notify", request, 0});
        return std::unexpected(*notify_error_);
    }
    std::uint32_t id = next_id_++;
    calls_.push_back({"Notify", request, id});
    return PostedNotification{id, kServerName};
}

std::expected<void, NotificationBusError> FakeNotificationBus::close_notification(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"CloseNotification", {}, id});
    if (close_error_) return std::unexpected(*close_error_);
    return {};
}

void FakeNotificationBus::set_signal_handler(std::function<void(const NotificationSignal&)> handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

void FakeNotificationBus::set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
}

void FakeNotificationBus::fail_capabilities(std::optional<NotificationBusError> error) {
    std::lock_guard lock(mutex_);
    capabilities_error_ = std::move(error);
}

void FakeNotificationBus::fail_notify(std::optional<NotificationBusError> error) {
    std::lock_guard lock(mutex_);
    notify_error_ = std::move(error);
}

void FakeNotificationBus::fail_close(std::optional<NotificationBusError> error) {
    std::lock_guard lock(mutex_);
    close_error_ = std::move(error);
}

std::vector<FakeNotificationBus::Call> FakeNotificationBus::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeNotificationBus::methods() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.method);
    return names;
}

std::vector<FakeNotificationBus::Call> FakeNotificationBus::notifies() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& call : calls_)
        if (call.method == "Notify") out.push_back(call);
    return out;
}

void FakeNotificationBus::invoke_action(std::uint32_t id, std::string key, std::string sender) {
    emit({NotificationSignal::Kind::action_invoked, id, std::move(key), 0, std::move(sender)});
}

void FakeNotificationBus::close_by_server(std::uint32_t id, std::uint32_t reason, std::string sender) {
    emit({NotificationSignal::Kind::closed, id, {}, reason, std::move(sender)});
}

void FakeNotificationBus::emit(const NotificationSignal& signal) {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_(signal);
}

}  // namespace vyn::desktop::platform
