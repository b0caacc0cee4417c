#include "core/engine/records/call_history_entry.hpp"

#include <limits>

namespace vyn::engine {

account::HistoryEntry history_entry_for_call(const CallSnapshot& call, account::HistoryOutcome outcome,
                                             std::int64_t now) {
    account::HistoryEntry entry;
    entry.id = call.callId;
    entry.remote = call.remote;
    entry.direction = call.direction;
    entry.outcome = outcome;
    entry.startedAt = static_cast<std::int64_t>(call.startedAt);
    if (!call.sipCallId.empty()) {
        entry.sipCallId = call.sipCallId;
    }
    if (call.answeredAt != 0 && now > 0 && static_cast<std::uint64_t>(now) > call.answeredAt) {
        const std::uint64_t duration = static_cast<std::uint64_t>(now) - call.answeredAt;
        entry.durationSecs = duration > std::numeric_limits<std::uint32_t>::max()
                                 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(duration);
    }
    return entry;
}

bool append_history_once(account::CallHistory& history, account::HistoryEntry entry) {
    if (account::history_contains(history, entry.id)) {
        return false;
    }
    account::history_push(history, std::move(entry));
    return true;
}

account::HistoryOutcome teardown_history_outcome(const CallSnapshot& call) {
    using account::HistoryOutcome;
    switch (call.state) {
        case CallState::ringing:
        case CallState::incoming: return HistoryOutcome::missed;
        case CallState::ended:
            if (call.answeredAt > 0) return HistoryOutcome::completed;
            return call.direction == CallDirection::inbound ? HistoryOutcome::missed : HistoryOutcome::cancelled;
        default: return call.held ? HistoryOutcome::completed : HistoryOutcome::failed;
    }
}

}  // namespace vyn::engine
