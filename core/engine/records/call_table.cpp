#include "core/engine/records/call_table.hpp"

#include <chrono>

#include "core/runtime/clock.hpp"

namespace vyn::engine {

std::expected<CallSnapshot, CallError> insert_incoming_call(CallTable& table, std::string_view call_id,
                                                            std::string_view remote, std::uint64_t now) {
    std::string key(call_id);
    if (table.contains(key)) {
        return std::unexpected(CallError::already_exists(key));
    }
    CallSnapshot record = new_call_snapshot(call_id, remote, CallDirection::inbound, now);
    record.sipCallId.clear();
    record.ringback = RingbackKind::localTone;
    record.state = CallState::incoming;
    table.emplace(std::move(key), record);
    return record;
}

std::expected<CallSnapshot, CallError> apply_call_event(CallTable& table, std::string_view call_id, CallEvent event,
                                                        std::uint64_t now) {
    auto it = table.find(std::string(call_id));
    if (it == table.end()) {
        return std::unexpected(CallError::unknown_call(std::string(call_id)));
    }
    CallSnapshot& record = it->second;
    const auto next = next_call_state(record.state, event);
    if (!next) {
        return std::unexpected(CallError::illegal(std::string(call_id), record.state, event));
    }
    record.state = *next;
    switch (event) {
        case CallEvent::RemoteAnswered:
        case CallEvent::Answer:
            if (record.answeredAt == 0) {
                record.answeredAt = now;
            }
            record.held = false;
            record.ringback = RingbackKind::none;
            break;
        case CallEvent::Hold:
        case CallEvent::StartAttendedTransfer: record.held = true; break;
        case CallEvent::Resume: record.held = false; break;
        case CallEvent::Mute: record.muted = true; break;
        case CallEvent::Unmute: record.muted = false; break;
        default: break;
    }
    return record;
}

void call_entry_set_text(CallTable& table, std::string_view call_id, std::string_view sip_call_id) {
    auto it = table.find(std::string(call_id));
    if (it != table.end()) {
        it->second.sipCallId = std::string(sip_call_id);
    }
}

std::optional<CallSnapshot> call_table_insert(CallTable& table, std::string_view call_id, CallSnapshot record) {
    std::optional<CallSnapshot> previous;
    std::string key(call_id);
    if (auto it = table.find(key); it != table.end()) {
        previous = std::move(it->second);
        it->second = std::move(record);
    } else {
        table.emplace(std::move(key), std::move(record));
    }
    return previous;
}

std::vector<CallSnapshot> collect_call_entries(const CallTable& table) {
    std::vector<CallSnapshot> entries;
    entries.reserve(table.size());
    for (const auto& [id, record] : table) {
        entries.push_back(record);
    }
    return entries;
}

std::uint64_t unix_now_secs() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace vyn::engine
