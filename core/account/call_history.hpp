#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::account {

enum class CallDirection : std::uint8_t { outbound, inbound };

enum class HistoryOutcome : std::uint8_t {
    completed,
    missed,
    rejected,
    busy,
    failed,
    cancelled,
    transferred,
    voicemail,
};

std::string_view call_direction_word(CallDirection direction);
std::string_view history_outcome_word(HistoryOutcome outcome);

// One call in the history. Field names are the JSON keys.
struct HistoryEntry {
    std::string id;
    std::string remote;
    std::optional<std::string> displayName;
    CallDirection direction = CallDirection::outbound;
    HistoryOutcome outcome = HistoryOutcome::completed;
    std::int64_t startedAt = 0;
    std::uint32_t durationSecs = 0;
    std::optional<std::string> sipCallId;
    std::optional<std::string> note;

    bool operator==(const HistoryEntry&) const = default;
};

inline constexpr std::size_t default_history_max_entries = 200;

// The engine's bounded call history, newest first. The engine keeps it behind its
// history lock; this type does no locking of its own.
struct CallHistory {
    std::deque<HistoryEntry> entries;
    std::size_t max_entries = default_history_max_entries;
};

// Inserts at the front and forgets the oldest beyond max_entries.
void history_push(CallHistory& history, HistoryEntry entry);

// Whether an entry with this id is already listed (the engine's own appends skip it).
bool history_contains(const CallHistory& history, std::string_view id);

// The outcome of a dial that ended without a call, by its final SIP status (a dial that
// timed out counts as 408): 486 or 600 busy, 487 cancelled, 603 rejected, else failed.
HistoryOutcome failed_dial_outcome(std::uint16_t final_status);

// The outcome of declining an incoming call: busy for 486, else rejected.
HistoryOutcome declined_call_outcome(std::uint16_t status_sent);

// "sip-" and the status: the note of a declined call.
std::string declined_call_note(std::uint16_t status_sent);

// Talk time: 0 for a call never answered (answer time 0 or less), else now minus the
// answer time, clamped to 0 and to 4294967295.
std::uint32_t history_duration_secs(std::int64_t answered_at, std::int64_t now);

// The indented {entries, maxEntries} text, or the JSON error text.
std::expected<std::string, std::string> history_to_json(const CallHistory& history);

// Reads one entry from `entryJson` text; the error is the JSON reader's text with its
// line and column.
std::expected<HistoryEntry, std::string> read_history_entry(std::string_view text);

}  // namespace vyn::account
