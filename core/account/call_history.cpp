/*
 * Keeps the bounded call list, derives the outcome, note and talk time that go into an entry, and
 * converts between the list and JSON. Adding does not look for duplicates, so a caller that wants
 * unique ids asks history_contains first, with both calls under one hold of the lock.
 */
#include "core/account/call_history.hpp"

#include <algorithm>
#include <string>

#include "core/account/call_history_json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace vyn::account {

std::string_view call_direction_word(CallDirection direction) {
    return *json::table_of<CallDirection>().word_of(direction);
}

std::string_view history_outcome_word(HistoryOutcome outcome) {
    return *json::table_of<HistoryOutcome>().word_of(outcome);
}

void history_push(CallHistory& history, HistoryEntry entry) {
    history.entries.push_front(std::move(entry));
    // New entries go in at the front, so shrinking cuts the oldest off the back: with a limit of
    // 200, the 201st entry pushes out one. A lowered limit takes effect at the next push.
    if (history.entries.size() > history.max_entries) history.entries.resize(history.max_entries);
}

bool history_contains(const CallHistory& history, std::string_view id) {
    return std::ranges::any_of(history.entries, [id](const HistoryEntry& entry) { return entry.id == id; });
}

HistoryOutcome failed_dial_outcome(std::uint16_t final_status) {
    switch (final_status) {
        case 486:
        case 600: return HistoryOutcome::busy;
        case 487: return HistoryOutcome::cancelled;
        case 603: return HistoryOutcome::rejected;
        default: return HistoryOutcome::failed;
    }
}

HistoryOutcome declined_call_outcome(std::uint16_t status_sent) {
    return status_sent == 486 ? HistoryOutcome::busy : HistoryOutcome::rejected;
}

std::string declined_call_note(std::uint16_t status_sent) { return "sip-" + std::to_string(status_sent); }

std::uint32_t history_duration_secs(std::int64_t answered_at, std::int64_t now) {
    if (answered_at <= 0 || now <= answered_at) return 0;
    // Here now > answered_at > 0, so neither cast wraps: 1000 and 1090 give 90.
    const auto talk = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(answered_at);
    return talk > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(talk);
}

std::expected<std::string, std::string> history_to_json(const CallHistory& history) {
    json::Writer writer(json::Style::indented);
    // The outer object is written by hand, while each entry follows its json_describe field list.
    writer.begin_object();
    writer.key("entries");
    writer.begin_array();
    for (const auto& entry : history.entries) json::write_to(writer, entry);
    writer.end_array();
    writer.key("maxEntries");
    writer.unsigned_integer(history.max_entries);
    writer.end_object();
    return std::move(writer).take();
}

std::expected<HistoryEntry, std::string> read_history_entry(std::string_view text) {
    auto entry = json::read<HistoryEntry>(text);
    // Flattens the reader's error into text, since callers of this function get a plain string.
    if (!entry) return std::unexpected(entry.error().message());
    return std::move(*entry);
}

}  // namespace vyn::account
