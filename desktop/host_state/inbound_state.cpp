/*
 * Keeps the ids of handled calls behind InboundState's poison mutex. Both accessors go through
 * lock_handled_calls, which makes the rank token before it blocks, and their temporary guard lasts
 * until the statement ends.
 */
#include "desktop/host_state/inbound_state.hpp"

#include <utility>

namespace vyn::desktop {

HandledCallsGuard lock_handled_calls(InboundState& inbound) {
    LockRankToken token(LockRank::inbound, "InboundState");
    auto guard = inbound.handled_calls.lock();
    if (guard) return {std::move(token), std::move(*guard)};
    return {std::move(token), std::move(guard.error()).into_guard()};
}

void inbound_note_call(InboundState& inbound, std::string_view call_id) {
    lock_handled_calls(inbound)->insert(std::string(call_id));
}

std::set<std::string> handled_calls_copy(InboundState& inbound) { return *lock_handled_calls(inbound); }

}  // namespace vyn::desktop
