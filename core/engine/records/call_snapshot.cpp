#include "core/engine/records/call_snapshot.hpp"

namespace vyn::engine {

CallSnapshot new_call_snapshot(std::string_view call_id, std::string_view remote, CallDirection direction,
                               std::uint64_t started_at) {
    CallSnapshot snapshot;
    snapshot.callId = std::string(call_id);
    snapshot.sipCallId = std::string(call_id);
    snapshot.remote = std::string(remote);
    snapshot.direction = direction;
    snapshot.startedAt = started_at;
    return snapshot;
}

}  // namespace vyn::engine
