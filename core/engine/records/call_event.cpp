#include "core/engine/records/call_event.hpp"

namespace vyn::engine {

std::string_view call_state_name(CallState state) {
    switch (state) {
        case CallState::idle: return "Idle";
        case CallState::dialing: return "Dialing";
        case CallState::ringing: return "Ringing";
        case CallState::incoming: return "Incoming";
        case CallState::active: return "Active";
        case CallState::held: return "Held";
        case CallState::ended: return "Ended";
    }
    return "Ended";
}

std::string_view call_state_word(CallState state) {
    switch (state) {
        case CallState::idle: return "idle";
        case CallState::dialing: return "dialing";
        case CallState::ringing: return "ringing";
        case CallState::incoming: return "incoming";
        case CallState::active: return "active";
        case CallState::held: return "held";
        case CallState::ended: return "ended";
    }
    return "ended";
}

std::string_view call_event_name(CallEvent event) {
    switch (event) {
        case CallEvent::Dial: return "Dial";
        case CallEvent::RemoteRinging: return "RemoteRinging";
        case CallEvent::RemoteAnswered: return "RemoteAnswered";
        case CallEvent::IncomingInvite: return "IncomingInvite";
        case CallEvent::Answer: return "Answer";
        case CallEvent::Reject: return "Reject";
        case CallEvent::RemoteCancel: return "RemoteCancel";
        case CallEvent::Hold: return "Hold";
        case CallEvent::Resume: return "Resume";
        case CallEvent::BlindTransfer: return "BlindTransfer";
        case CallEvent::StartAttendedTransfer: return "StartAttendedTransfer";
        case CallEvent::CompleteAttendedTransfer: return "CompleteAttendedTransfer";
        case CallEvent::Hangup: return "Hangup";
        case CallEvent::Mute: return "Mute";
        case CallEvent::Unmute: return "Unmute";
    }
    return "Hangup";
}

std::optional<CallState> next_call_state(CallState current, CallEvent event) {
    using E = CallEvent;
    using S = CallState;
    if (event == E::Mute || event == E::Unmute) {
        return current;
    }
    switch (current) {
        case S::idle:
            if (event == E::IncomingInvite) return S::incoming;
            return std::nullopt;
        case S::dialing:
        case S::ringing:
            if (event == E::RemoteRinging) return S::ringing;
            if (event == E::RemoteAnswered) return S::active;
            if (event == E::RemoteCancel || event == E::Hangup) return S::ended;
            return std::nullopt;
        case S::incoming:
            if (event == E::Answer) return S::active;
            if (event == E::Reject || event == E::RemoteCancel || event == E::Hangup) return S::ended;
            return std::nullopt;
        case S::active:
            if (event == E::Hold || event == E::StartAttendedTransfer) return S::held;
            if (event == E::BlindTransfer || event == E::CompleteAttendedTransfer || event == E::Hangup) return S::ended;
            return std::nullopt;
        case S::held:
            if (event == E::Resume) return S::active;
            if (event == E::BlindTransfer || event == E::CompleteAttendedTransfer || event == E::Hangup) return S::ended;
            return std::nullopt;
        case S::ended:
            return S::ended;
    }
    return std::nullopt;
}

}  // namespace vyn::engine
