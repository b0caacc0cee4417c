#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"

namespace vyn::desktop::integration {

// The ringing-call notification with Answer and Decline (any thread). True when it went
// out with its buttons; false when the plain fallback was used.
bool show_call_toast(platform::DesktopNotifier& notifier, std::string_view call_id, std::string_view title,
                     std::string_view body, std::string_view answer_label, std::string_view decline_label);

// Wires a click on a call notification: the main window comes forward first, then
// softphone://notification-action {"action", "callId"} goes to every window.
void connect_call_notification_actions(DesktopHost& host, platform::DesktopNotifier& notifier);

// The JSON payload of softphone://notification-action.
std::string notification_action_payload(std::string_view action, std::string_view call_id);

// Commands.
std::string desktop_notify_incoming_call(platform::DesktopNotifier& notifier, std::string_view call_id,
                                         std::string_view title, std::string_view body, std::string_view answer_label,
                                         std::string_view decline_label);
std::expected<void, std::string> desktop_notify(platform::DesktopNotifier& notifier, std::string_view title,
                                                std::string_view body);
// Shows "Incoming call" with the caller's name and replies the DesktopNotification's
// JSON text.
std::string softphone_desktop_notify_incoming(platform::DesktopNotifier& notifier, std::string_view call_id,
                                              std::string_view remote, const std::optional<std::string>& display_name);

}  // namespace vyn::desktop::integration
