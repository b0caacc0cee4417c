#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::integration {

enum class NotificationKind : std::uint8_t {
    incoming_call,
    missed_call,
    registered,
    registration_failed,
    voicemail,
    network_change,
};

// The description of a notification that a command hands the front end as JSON text.
struct DesktopNotification {
    std::string title;
    std::string body;
    std::optional<std::string> call_id;
    NotificationKind kind = NotificationKind::incoming_call;
    bool focus_window = false;
};

// "Incoming call" and "<name> is calling", the name being the display name unless it
// is absent or blank, else the remote text.
DesktopNotification incoming_call_notification_text(std::string_view call_id, std::string_view remote,
                                                    const std::optional<std::string>& display_name);

// The caller's name as incoming_call_notification_text chooses it.
std::string caller_name(std::string_view remote, const std::optional<std::string>& display_name);

// Compact JSON, keys title, body, callId, kind, focusWindow.
std::string desktop_notification_json(const DesktopNotification& notification);

}  // namespace vyn::desktop::integration
