#pragma once

// Small routines the lab journeys share: UTC texts, the dial's time stamp, the
// inbound call in the call list, media probes, engine steps under the engine mutex,
// and the end of a lab process.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/softphone_engine.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/audio/capture_timing.hpp"

namespace vyn::desktop::lab {

using Sleep = std::function<void(std::chrono::milliseconds)>;
using WriteLine = std::function<void(std::string_view)>;

// The real ones: the calling thread sleeps; lines go to standard error.
void sleep_for(std::chrono::milliseconds pause);
void write_stderr(std::string_view line);

// YYYY-MM-DDTHH:MM:SSZ of a wall time, the fraction cut off; before 1970 gives the epoch.
std::string utc_text(runtime::WallTime time);
// Of the installed clock's wall time.
std::string utc_now_text();
// Whole Unix milliseconds of the installed clock; 0 before 1970.
std::uint64_t unix_millis_now();

// Waits (polling every 2 ms, at most 10 s on the installed clock) until the SIP user
// agent reports a current call id, then gives the UTC text of that moment.
std::string wait_call_id_utc(engine::SharedEngine core, const Sleep& sleep);

// The inbound call the lab waits for in a call list (an array, or an object whose
// "records" is one): its id, and whether it was already answered ("active"/"held").
struct InboundCall {
    std::string call_id;
    bool answered = false;
    bool operator==(const InboundCall&) const = default;
};
std::optional<InboundCall> find_inbound_call(std::string_view call_list);

// "audio start: " followed by the text.
std::string audio_start_error_text(std::string_view error);

// [first,second] in compact JSON, null for an absent value.
std::string json_pair_text(const std::optional<nlohmann::json>& first, const std::optional<nlohmann::json>& second);

// A text holding exactly one JSON array, as its elements; the reader's text otherwise.
std::expected<std::vector<nlohmann::json>, std::string> json_parse_array(std::string_view text);

// The member as a counter: a non-negative integer, else 0.
std::uint64_t counter_member(const nlohmann::json& value, std::string_view name);

// The call's media statistics as JSON text (the default statistics without a session).
std::string media_stats_text(engine::EngineCore& core, std::string_view call_id);

// The seven counters the inbound probe prints: packets_sent, packets_received,
// tx_frames, tx_silence_frames, frames_produced, frames_pushed, frames_rejected.
using MediaSample = std::array<std::uint64_t, 7>;

// The probe's work on one statistics text and the call's capture statistics: the
// value (nothing when the text is not JSON), printing the line when the seven
// counters differ from `last`, which then keeps them.
std::optional<nlohmann::json> media_probe_sample(std::string_view stats_text,
                                                 const std::optional<audio::CaptureTiming>& capture,
                                                 std::optional<MediaSample>& last, std::chrono::milliseconds since_answer,
                                                 const WriteLine& write_line);

// One look at the call's media: the statistics value, or nothing (poisoned mutex, not
// JSON). Prints the "t+…ms" line when the sample differs from `last`, and keeps it.
std::optional<nlohmann::json> inbound_media_probe(EngineState& state, std::string_view call_id,
                                                  std::optional<MediaSample>& last,
                                                  runtime::MonotonicClock::time_point answer_instant,
                                                  const WriteLine& write_line);

// Engine steps run while the guard is held; the guard is released after. Nothing, or
// the engine's error text.
std::optional<std::string> lab_unregister_locked(EngineGuard guard);
// Reads the provisioning file, then, under the engine lock, turns verbose logging on,
// configures the account and registers it. Nothing, or the failure's text.
std::optional<std::string> lab_configure_and_register(EngineState& state, const std::string& provision_path);
std::optional<std::string> lab_hangup_locked(EngineGuard guard, std::string_view call_id);

// Flushes standard output and error and ends the process at once with the code; the
// shell's exit handling does not run.
[[noreturn]] void end_lab_process(int code);

// Held from the truncation of a journey's final receipt until its close, and taken by
// the exit timer before it ends the process, so the timer never cuts a receipt short.
std::mutex& final_receipt_mutex();

// Sleeps 10 s, then ends the process with exit code 0 (through `exit`) once no final
// receipt is being written.
void lab_exit_timer(const Sleep& sleep, const std::function<void()>& exit);

}  // namespace vyn::desktop::lab
