/*
 * Gives the journeys their common steps: registering, hanging up and unregistering through the
 * shared engine, reading call lists and media statistics, stamping times and ending the process.
 * Engine steps run under the engine mutex, and failures come back as text or as an empty value.
 * Counters travel from the media session through JSON text into a seven-number sample, which is
 * printed only when it changes. Time stamps come from the installed clock, and the timed waits use
 * a sleep function passed in by the caller. One mutex orders a final receipt write against the
 * timer that ends the process.
 */
#include "desktop/lab/journeys/lab_call_support.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/logging/log_ring.hpp"
#include "core/media/stats/media_stats_json.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"

namespace vyn::desktop::lab {
namespace {

constexpr auto kCallIdWait = std::chrono::seconds(10);
constexpr auto kCallIdPoll = std::chrono::milliseconds(2);
constexpr auto kExitTimerDelay = std::chrono::seconds(10);

// The caller's guard stays locked while the work runs to its end. The work comes from a function
// so that the core is touched only after the check for a running engine.
std::optional<std::string> engine_step(EngineGuard& guard, auto work_of) {
    auto& softphone = *guard;
    if (!softphone) return std::string("the engine is not running");
    auto done = softphone->run(work_of(softphone->core()));
    if (!done) return done.error().text();
    return std::nullopt;
}

}  // namespace

void sleep_for(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

void write_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Splits whole seconds into a day and the rest of that day: 90061.9 s after the epoch is floored
// to 90061, which is day 1 plus 3661 s and prints 1970-01-02T01:01:01Z.
std::string utc_text(runtime::WallTime time) {
    using namespace std::chrono;
    const auto seconds = time < runtime::WallTime{} ? sys_seconds{} : floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::string utc_now_text() { return utc_text(runtime::current_clock().wall_now()); }

std::uint64_t unix_millis_now() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Without the test a negative count would wrap to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Returns a time in either case, so the text does not tell a found id from an expired wait. The id
// is checked before the first sleep, so one already present costs no delay. The function's own
// share of the engine is dropped before the time is read.
std::string wait_call_id_utc(engine::SharedEngine core, const Sleep& sleep) {
    const auto deadline = runtime::deadline_after(runtime::current_clock().now(), kCallIdWait);
    while (runtime::current_clock().now() < deadline) {
        if (engine::client_current_call_id(*core)) break;
        sleep(kCallIdPoll);
    }
    core.reset();
    return utc_now_text();
}

// Takes the first inbound element in a wanted state and skips other directions and states. Given
// an outbound call, an inbound one "ended" with id "a" and an inbound one "held" with id "b", the
// result is b, answered. An inbound element without a text state, or a wanted one without a text
// id, ends the search with nothing.
std::optional<InboundCall> find_inbound_call(std::string_view call_list) {
    auto parsed = json::parse(call_list);
    if (!parsed) return std::nullopt;
    // Points into parsed, so the list is not copied and parsed must stay alive through the loop.
    const nlohmann::json* list = nullptr;
    if (parsed->is_array()) {
        list = &*parsed;
    } else if (parsed->is_object()) {
        auto records = parsed->find("records");
        if (records != parsed->end() && records->is_array()) list = &*records;
    }
    if (!list) return std::nullopt;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto direction = element.find("direction");
        if (direction == element.end() || !direction->is_string() || *direction != "inbound") continue;
        auto state = element.find("state");
        if (state == element.end() || !state->is_string()) return std::nullopt;
        const auto& word = state->get_ref<const std::string&>();
        const bool answered = word == "active" || word == "held";
        if (!answered && word != "ringing" && word != "incoming") continue;
        auto id = element.find("callId");
        if (id == element.end() || !id->is_string()) return std::nullopt;
        return InboundCall{id->get<std::string>(), answered};
    }
    return std::nullopt;
}

std::string audio_start_error_text(std::string_view error) { return fmt::format("audio start: {}", error); }

std::string json_pair_text(const std::optional<nlohmann::json>& first, const std::optional<nlohmann::json>& second) {
    // The explicit array call matters: a plain brace list of two pairs such as ["a",1] and ["b",2]
    // would become the object {"a":1,"b":2}.
    nlohmann::json pair = nlohmann::json::array({first.value_or(nullptr), second.value_or(nullptr)});
    return pair.dump();
}

std::expected<std::vector<nlohmann::json>, std::string> json_parse_array(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error().message());
    if (!parsed->is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
    return parsed->get<std::vector<nlohmann::json>>();
}

std::uint64_t counter_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return 0;
    auto found = value.find(name);
    if (found == value.end()) return 0;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // A value built in code may hold a non-negative number as a signed integer, which the test
    // above does not match. -3, 7.0 and "7" give 0.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    return 0;
}

// A call without a session gives statistics rather than an error, so pollers need no special case
// before media exist.
std::string media_stats_text(engine::EngineCore& core, std::string_view call_id) {
    auto session = engine::find_media_session(core, call_id);
    return media::media_stats_to_json(session ? media::media_stats_snapshot(*session)
                                              : media::default_media_stats_snapshot());
}

std::optional<nlohmann::json> media_probe_sample(std::string_view stats_text,
                                                 const std::optional<audio::CaptureTiming>& capture,
                                                 std::optional<MediaSample>& last, std::chrono::milliseconds since_answer,
                                                 const WriteLine& write_line) {
    auto value = json::parse(stats_text);
    if (!value) return std::nullopt;
    // The order is tied to the positions in the format string below, so a change here has to be
    // made there too. Absent capture figures count as 0.
    const MediaSample sample{counter_member(*value, "packets_sent"),
                             counter_member(*value, "packets_received"),
                             counter_member(*value, "tx_frames"),
                             counter_member(*value, "tx_silence_frames"),
                             capture ? capture->frames_produced : 0,
                             capture ? capture->frames_pushed : 0,
                             capture ? capture->frames_rejected : 0};
    // The first look is printed even when the counters are all 0, since last is still empty then.
    if (!last || *last != sample) {
        last = sample;
        write_line(fmt::format("lab-inbound: t+{}ms sent={} recv={} tx_frames={} silence={} capture_produced={} "
                               "capture_pushed={} capture_rejected={}\n",
                               std::max<std::int64_t>(since_answer.count(), 0), sample[0], sample[1], sample[2],
                               sample[3], sample[4], sample[5], sample[6]));
    }
    return std::move(*value);
}

std::optional<nlohmann::json> inbound_media_probe(EngineState& state, std::string_view call_id,
                                                  std::optional<MediaSample>& last,
                                                  runtime::MonotonicClock::time_point answer_instant,
                                                  const WriteLine& write_line) {
    std::string text;
    {
        auto engine = lock_engine(state);
        if (!engine) return std::nullopt;
        // Without an engine the text stays empty, so media_probe_sample returns nothing, prints
        // nothing and leaves last as it was.
        if (**engine) text = media_stats_text(*(**engine)->core(), call_id);
    }
    const auto capture = state.audio ? state.audio->call_audio_timing(call_id) : std::nullopt;
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::current_clock().now() - answer_instant);
    return media_probe_sample(text, capture, last, since, write_line);
}

std::optional<std::string> lab_unregister_locked(EngineGuard guard) {
    return engine_step(guard, [](const engine::SharedEngine& core) { return engine::engine_unregister(core); });
}

std::optional<std::string> lab_hangup_locked(EngineGuard guard, std::string_view call_id) {
    return engine_step(guard, [&](const engine::SharedEngine& core) {
        return engine::engine_hangup(core, std::string(call_id));
    });
}

std::optional<std::string> lab_configure_and_register(EngineState& state, const std::string& provision_path) {
    auto provision = read_utf8_file(provision_path);
    if (!provision) return provision.error();
    const std::string provision_text(skip_byte_order_marks(*provision));
    // The file has been read by now, so disk access does not hold up other engine users; from here
    // the mutex stays held until registration has finished.
    auto guard = lock_engine(state);
    if (!guard) return guard.error();
    if (!**guard) return std::string("the engine is not running");
    auto& softphone = ***guard;
    // Switched on before the configuration so that the log can cover both it and the registration;
    // a later failure leaves it on.
    logging::set_verbose_logging(true);
    logging::append_log_line("tovra_softphone::logging", "verbose logging enabled");
    if (auto configured = engine::configure_from_json(*softphone.core(), provision_text); !configured) {
        return configured.error();
    }
    if (auto registered = softphone.run(engine::engine_register(softphone.core())); !registered) {
        return registered.error().text();
    }
    return std::nullopt;
}

// _exit runs no destructors or exit handlers and does not flush the standard streams, hence the
// two flushes.
void end_lab_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

// A function-local static is initialised once even when two threads arrive together, and it gives
// the timer thread and the journey the same mutex.
std::mutex& final_receipt_mutex() {
    static std::mutex mutex;
    return mutex;
}

void lab_exit_timer(const Sleep& sleep, const std::function<void()>& exit) {
    sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kExitTimerDelay));
    // The mutex stays locked while exit runs, so no final write can begin in between, and exit
    // must not lock it itself.
    std::lock_guard lock(final_receipt_mutex());
    exit();
}

}  // namespace vyn::desktop::lab
