#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/records/call_error.hpp"
#include "core/engine/records/call_snapshot.hpp"

namespace vyn::engine {

// Call id -> record. Unordered and unbounded; records leave it only through teardown.
using CallTable = std::unordered_map<std::string, CallSnapshot>;

// These operations work on a table whose lock the caller holds.

// Fails "call already exists: <id>" and leaves the stored record alone.
std::expected<CallSnapshot, CallError> insert_incoming_call(CallTable& table, std::string_view call_id,
                                                            std::string_view remote, std::uint64_t now);

// Applies one event by the state machine; a refused event changes nothing.
std::expected<CallSnapshot, CallError> apply_call_event(CallTable& table, std::string_view call_id, CallEvent event,
                                                        std::uint64_t now);

void call_entry_set_text(CallTable& table, std::string_view call_id, std::string_view sip_call_id);

// Returns the record stored before, if any.
std::optional<CallSnapshot> call_table_insert(CallTable& table, std::string_view call_id, CallSnapshot record);

// An independent copy of every record, in the table's iteration order.
std::vector<CallSnapshot> collect_call_entries(const CallTable& table);

// Current Unix time in whole seconds; 0 before 1970.
std::uint64_t unix_now_secs();

}  // namespace vyn::engine
