#pragma once

#include <cstdint>

namespace vyn::sip {

// A dialog's state, numbered as the engine's call states so the two map one to one.
// ringing and incoming: no final response yet; active and held: confirmed by a 2xx.
enum class CallState : std::uint8_t {
    idle = 0,
    dialing = 1,
    ringing = 2,
    incoming = 3,
    active = 4,
    held = 5,
    ended = 6
};

constexpr bool awaits_final_response(CallState state) {
    return state == CallState::ringing || state == CallState::incoming;
}
constexpr bool is_confirmed(CallState state) {
    return state == CallState::active || state == CallState::held;
}

}  // namespace vyn::sip
