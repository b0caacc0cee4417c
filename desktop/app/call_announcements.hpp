#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

inline constexpr std::string_view kIncomingCallEvent = "softphone://incoming-call";
inline constexpr std::string_view kMissedCallEvent = "softphone://missed-call";

// What the announcements of the inbound thread reach.
struct AnnouncementPorts {
    EngineState& engine_state;
    platform::EventEmitter& events;
    platform::DesktopNotifier& notifier;
    std::function<void(std::string_view line)> write_stderr;
};

// The identity under which call notifications are posted and cleared (no package
// identity exists on this system).
std::string toast_app_id();

// {"callId":…,"party":…}
std::string call_event_payload(std::string_view call_id, std::string_view party);

void announce_incoming_call(const AnnouncementPorts& ports, std::string_view call_id, std::string_view party);
// A ringing outgoing call: its capture goes live; no event, no notification.
void bind_ringing_outgoing_call(const AnnouncementPorts& ports, std::string_view call_id);
void announce_missed_call(const AnnouncementPorts& ports, std::string_view call_id, std::string_view party);
// Closes every notification the host posted that is still open.
void clear_call_toasts(const AnnouncementPorts& ports);

}  // namespace vyn::desktop
