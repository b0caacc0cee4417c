#include "desktop/integration/desktop_notification.hpp"

#include "core/json/writer.hpp"

namespace vyn::desktop::integration {

inline auto json_describe(json::tag_t<NotificationKind>) {
    return json::enumeration<NotificationKind>("NotificationKind",
                                               {{"incoming_call", NotificationKind::incoming_call},
                                                {"missed_call", NotificationKind::missed_call},
                                                {"registered", NotificationKind::registered},
                                                {"registration_failed", NotificationKind::registration_failed},
                                                {"voicemail", NotificationKind::voicemail},
                                                {"network_change", NotificationKind::network_change}});
}

inline auto json_describe(json::tag_t<DesktopNotification>) {
    return json::record<DesktopNotification>("DesktopNotification",
                                             json::required("title", &DesktopNotification::title),
                                             json::required("body", &DesktopNotification::body),
                                             json::required("callId", &DesktopNotification::call_id),
                                             json::required("kind", &DesktopNotification::kind),
                                             json::required("focusWindow", &DesktopNotification::focus_window));
}

std::string caller_name(std::string_view remote, const std::optional<std::string>& display_name) {
    if (display_name) {
        auto first = display_name->find_first_not_of(" \t\n\r\f\v");
        if (first != std::string::npos) return *display_name;
    }
    return std::string(remote);
}

DesktopNotification incoming_call_notification_text(std::string_view call_id, std::string_view remote,
                                                    const std::optional<std::string>& display_name) {
    return DesktopNotification{"Incoming call", caller_name(remote, display_name) + " is calling",
                               std::string(call_id), NotificationKind::incoming_call, false};
}

std::string desktop_notification_json(const DesktopNotification& notification) {
    return json::write(notification, json::Style::compact);
}

}  // namespace vyn::desktop::integration
