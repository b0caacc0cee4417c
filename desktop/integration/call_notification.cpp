#include "desktop/integration/call_notification.hpp"

#include <iostream>

#include "core/json/writer.hpp"
#include "desktop/integration/desktop_notification.hpp"
#include "desktop/integration/main_window.hpp"

namespace vyn::desktop::integration {

bool show_call_toast(platform::DesktopNotifier& notifier, std::string_view call_id, std::string_view title,
                     std::string_view body, std::string_view answer_label, std::string_view decline_label) {
    return notifier.show_call_notification(call_id, title, body, answer_label, decline_label);
}

std::string notification_action_payload(std::string_view action, std::string_view call_id) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("action");
    w.string(action);
    w.key("callId");
    w.string(call_id);
    w.end_object();
    return std::move(w).take();
}

void connect_call_notification_actions(DesktopHost& host, platform::DesktopNotifier& notifier) {
    notifier.set_action_handler([&host](const platform::CallNotificationAction& action) {
        // The bus thread hands the click to the main thread, in order: show, then emit.
        (void)host.loop.post_to_main([&host, action] {
            (void)show_main_window(host);
            host.loop.emit("softphone://notification-action",
                           notification_action_payload(action.action, action.call_id));
        });
    });
}

std::string desktop_notify_incoming_call(platform::DesktopNotifier& notifier, std::string_view call_id,
                                         std::string_view title, std::string_view body, std::string_view answer_label,
                                         std::string_view decline_label) {
    const bool actions = show_call_toast(notifier, call_id, title, body, answer_label, decline_label);
    return actions ? R"({"actions":true})" : R"({"actions":false})";
}

std::expected<void, std::string> desktop_notify(platform::DesktopNotifier& notifier, std::string_view title,
                                                std::string_view body) {
    return notifier.show_notice(title, body);
}

std::string softphone_desktop_notify_incoming(platform::DesktopNotifier& notifier, std::string_view call_id,
                                              std::string_view remote, const std::optional<std::string>& display_name) {
    auto record = incoming_call_notification_text(call_id, remote, display_name);
    if (auto shown = notifier.show_notice("Incoming call", caller_name(remote, display_name)); !shown)
        std::cerr << "softphone_desktop_notify_incoming: notification show failed: " << shown.error() << std::endl;
    return desktop_notification_json(record);
}

}  // namespace vyn::desktop::integration
