#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/runtime/poison_mutex.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/lock_order.hpp"

namespace vyn::desktop {

// The Host's state of the inbound bridge. Its lock is always taken alone, never
// together with another lock of the host.
struct InboundState {
    // Calls the user answered or declined through the application.
    runtime::PoisonMutex<std::set<std::string>> handled_calls;
    // Swapped to true by the set-up hook before it starts "softphone-inbound"; never
    // cleared. Read and written only atomically, without the lock.
    std::atomic<bool> thread_started{false};
};

using HandledCallsGuard = RankedGuard<runtime::PoisonMutex<std::set<std::string>>::Guard>;

// Takes `handled_calls`; a poisoned lock is used all the same.
HandledCallsGuard lock_handled_calls(InboundState& inbound);

// Records the call as handled.
void inbound_note_call(InboundState& inbound, std::string_view call_id);

// A copy of the handled set.
std::set<std::string> handled_calls_copy(InboundState& inbound);

}  // namespace vyn::desktop
