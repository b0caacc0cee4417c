#include "desktop/platform/notifications/desktop_notifier.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

namespace vyn::desktop::platform {
namespace {

bool has(const std::vector<std::string>& capabilities, std::string_view name) {
    return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

NotifyRequest base_request(const std::vector<std::string>& capabilities, std::string_view title,
                           std::string_view body) {
    NotifyRequest request;
    request.app_name = std::string(kNotificationAppId);
    request.summary = std::string(title);
    request.body = has(capabilities, "body-markup") ? escape_notification_markup(body) : std::string(body);
    request.desktop_entry = std::string(kNotificationAppId);
    return request;
}

}  // namespace

std::string escape_notification_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

DesktopNotifier::DesktopNotifier(NotificationBus& bus, LineSink lines) : bus_(bus), lines_(std::move(lines)) {
    bus_.set_signal_handler([this](const NotificationSignal& signal) { on_signal(signal); });
}

DesktopNotifier::~DesktopNotifier() {
    // Waits for a signal being delivered to us, then stops further ones.
    bus_.set_signal_handler({});
}

void DesktopNotifier::set_action_handler(ActionHandler handler) {
    std::lock_guard lock(mutex_);
    action_handler_ = std::move(handler);
}

void DesktopNotifier::write_line(const std::string& line) const {
    if (lines_) lines_(line);
    else std::cerr << line << std::endl;
}

void DesktopNotifier::remember(const PostedNotification& posted, std::optional<std::string> call_id) {
    std::lock_guard lock(mutex_);
    if (posted_.emplace(posted.id, Posted{posted.server, std::move(call_id)}).second) order_.push_back(posted.id);
}

std::expected<void, NotificationBusError> DesktopNotifier::post_notice(
    const std::vector<std::string>& capabilities, std::string_view title, std::string_view body) {
    auto posted = bus_.notify(base_request(capabilities, title, body));
    if (!posted) return std::unexpected(posted.error());
    remember(*posted, std::nullopt);
    return {};
}

std::expected<void, std::string> DesktopNotifier::show_notice(std::string_view title, std::string_view body) {
    auto capabilities = bus_.get_capabilities();
    if (!capabilities) return std::unexpected(capabilities.error().message);
    auto shown = post_notice(*capabilities, title, body);
    if (!shown) return std::unexpected(shown.error().message);
    return {};
}

bool DesktopNotifier::show_call_notification(std::string_view call_id, std::string_view title,
                                             std::string_view body, std::string_view answer_label,
                                             std::string_view decline_label) {
    std::string reason;
    std::optional<NotificationBusError> unreachable;  // the server did not answer: no second try
    auto capabilities = bus_.get_capabilities();
    if (!capabilities) {
        reason = "D-Bus error: " + capabilities.error().message;
        unreachable = capabilities.error();
    } else if (!has(*capabilities, "actions")) {
        reason = "no actions capability";
    } else {
        auto request = base_request(*capabilities, title, body);
        request.actions = {"answer", std::string(answer_label), "decline", std::string(decline_label), "default", ""};
        request.urgency = 2;
        request.expire_timeout = 0;
        auto posted = bus_.notify(request);
        if (posted) {
            remember(*posted, std::string(call_id));
            // The pause the inbound thread has always paid after showing a call.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        }
        reason = "D-Bus error: " + posted.error().message;
        if (posted.error().timed_out) unreachable = posted.error();
    }
    write_line("desktop: toast with actions failed (" + reason + "); using a plain notification");
    if (unreachable) {
        // Asking a server that has just failed to answer again would hold the inbound
        // thread past the time-out; report the fallback as failed with the same error.
        write_line("desktop: notification failed: " + unreachable->message);
        return false;
    }
    auto shown = post_notice(capabilities ? *capabilities : std::vector<std::string>{}, title, body);
    if (!shown) write_line("desktop: notification failed: " + shown.error().message);
    return false;
}

std::expected<void, std::string> DesktopNotifier::close_posted() {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(mutex_);
        ids = order_;
        order_.clear();
        posted_.clear();
    }
    std::optional<std::string> first_error;
    for (auto id : ids) {
        auto closed = bus_.close_notification(id);
        if (closed) continue;
        if (!first_error) first_error = closed.error().message;
        if (closed.error().timed_out) break;
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
}

std::vector<std::uint32_t> DesktopNotifier::open_ids() const {
    std::lock_guard lock(mutex_);
    return order_;
}

void DesktopNotifier::on_signal(const NotificationSignal& signal) {
    std::optional<CallNotificationAction> action;
    ActionHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = posted_.find(signal.id);
        if (found == posted_.end() || found->second.server != signal.sender) return;
        if (signal.kind == NotificationSignal::Kind::closed) {
            posted_.erase(found);
            order_.erase(std::remove(order_.begin(), order_.end(), signal.id), order_.end());
            return;
        }
        if (!found->second.call_id) return;  // a plain notice has no buttons to report
        std::string word = signal.action_key;
        if (word.empty() || word == "default") word = "open";
        action = CallNotificationAction{std::move(word), *found->second.call_id};
        handler = action_handler_;
    }
    if (handler) handler(*action);
}

}  // namespace vyn::desktop::platform
