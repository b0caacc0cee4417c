#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sip/ua/call_state.hpp"

namespace vyn::engine {

// The call table shares the dialog's state values: a call's state and its dialog's
// state are compared and copied one to one.
using CallState = sip::CallState;

enum class CallEvent : std::uint8_t {
    Dial,
    RemoteRinging,
    RemoteAnswered,
    IncomingInvite,
    Answer,
    Reject,
    RemoteCancel,
    Hold,
    Resume,
    BlindTransfer,
    StartAttendedTransfer,
    CompleteAttendedTransfer,
    Hangup,
    Mute,
    Unmute,
};

// "Idle", "Dialing", ... as error texts show them.
std::string_view call_state_name(CallState state);
// "idle", "dialing", ... as the front end reads them.
std::string_view call_state_word(CallState state);
std::string_view call_event_name(CallEvent event);

// The state an event leads to, or nothing when the state refuses it.
std::optional<CallState> next_call_state(CallState current, CallEvent event);

}  // namespace vyn::engine
