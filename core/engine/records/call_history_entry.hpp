#pragma once

#include <cstdint>

#include "core/account/call_history.hpp"
#include "core/engine/records/call_snapshot.hpp"

namespace vyn::engine {

// The history entry of a call that ends now: duration from the first answer (0 when
// never answered or when the clock went back), at most 4294967295 s.
account::HistoryEntry history_entry_for_call(const CallSnapshot& call, account::HistoryOutcome outcome,
                                             std::int64_t now);

// Adds the entry unless the history already holds one for the call (the caller holds
// the history's lock). Returns whether it was added.
bool append_history_once(account::CallHistory& history, account::HistoryEntry entry);

// The outcome a torn-down call is recorded with, from its final state.
account::HistoryOutcome teardown_history_outcome(const CallSnapshot& call);

}  // namespace vyn::engine
