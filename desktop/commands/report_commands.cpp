/*
 * Reads and updates the engine's stores and reports: call history, voicemail, directory search,
 * keepalive, logging and ICE gathering. Each body first takes the engine lock and answers with the
 * lock's error if that fails, even where the data itself lives outside the engine, as with
 * logging. Results that are already JSON text pass through unchanged, and the helper text_or_error
 * maps an expected value to a reply. The attended transfer and the ICE lab gather are the two with
 * several ordered steps.
 */
#include "desktop/commands/report_commands.hpp"

#include "core/account/call_history.hpp"
#include "core/account/voicemail.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/engine/records/keepalive_status.hpp"
#include "core/logging/log_ring.hpp"
#include "core/media/ice/ice_candidate.hpp"
#include "core/media/ice/ice_lab_probe.hpp"
#include "core/runtime/env.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "core/account/directory.hpp"
#include "desktop/commands/engine_calls.hpp"
#include "desktop/lab/lab_turn_config.hpp"

namespace vyn::desktop::commands {
namespace {

constexpr std::string_view kNoGatherYet =
    R"({"state":"idle","selected":null,"candidates":[],"force_relay":false,"gather_ms":0,"note":"no gather yet"})";
// This address and the next come from ranges reserved for documentation, so a synthetic candidate
// cannot point at a real host.
constexpr std::string_view kSyntheticServerReflexive = "203.0.113.10";
constexpr std::string_view kSyntheticRelay = "198.51.100.1";
// Where a failed live probe leaves the engine's TURN configuration: a fixed lab host
// without credentials.
constexpr std::string_view kFallbackTurnHost = "turn.lab.invalid";

Reply text_or_error(std::expected<std::string, std::string> result) {
    if (!result) return error_reply(std::move(result.error()));
    return text_reply(std::move(*result));
}

}  // namespace

Reply softphone_history(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_or_error(engine::call_history_json(*engine_core(*engine)));
}

// The entry is parsed before the history is touched, so malformed JSON leaves the stored history
// as it was.
Reply softphone_record_history(const CommandEnv& env, EntryJsonArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto entry = account::read_history_entry(args.entry_json);
    if (!entry) return error_reply(entry.error());
    engine::record_call_history(*engine_core(*engine), std::move(*entry));
    return null_reply();
}

Reply softphone_network_recovery(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_reply(engine::serialize_recovery_report(*engine_core(*engine)));
}

Reply softphone_voicemail(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_or_error(engine::voicemail_json(*engine_core(*engine)));
}

Reply softphone_load_voicemail(const CommandEnv& env, MessagesJsonArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return null_or_error(engine::load_voicemail_messages(*engine_core(*engine), args.messages_json));
}

Reply softphone_voicemail_playback(const CommandEnv& env, MessageIdArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_or_error(engine::find_voicemail_box(*engine_core(*engine), args.message_id));
}

Reply softphone_search_directory(const CommandEnv& env, RequestJsonArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    // Nothing fills a directory list yet, so every search walks an empty one.
    static const std::vector<account::DirectoryEntry> directory;
    return text_or_error(account::search_directory_json(directory, args.request_json));
}

// The transfer runs under the engine lock, and the sweep of ended calls follows once the inner
// block has released it. The outcome is declared outside that block to survive it.
Reply softphone_complete_attended_transfer(const CommandEnv& env, CallIdArgs& args) {
    Reply outcome;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        outcome = null_or_error(
            run_engine(*engine, engine::engine_complete_attended_transfer(engine_core(*engine), args.call_id)));
    }
    // Runs after a failed transfer too. If the sweep fails, its error replaces the transfer's
    // outcome.
    if (auto swept = sweep_ended_calls(*env.state); !swept) return error_reply(swept.error());
    return outcome;
}

Reply softphone_keepalive_report(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_reply(engine::keepalive_status_to_json(engine::engine_keepalive_status(*engine_core(*engine))));
}

// The switch belongs to the logging module, not to the engine. When the engine cannot be locked,
// the command fails and the switch keeps its value.
Reply softphone_set_verbose_logging(const CommandEnv& env, EnabledArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    logging::set_verbose_logging(args.enabled);
    logging::append_log_line("tovra_softphone::logging",
                             args.enabled ? "verbose logging enabled" : "verbose logging disabled");
    return null_reply();
}

Reply softphone_verbose_logging(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return nlohmann::ordered_json(logging::verbose_logging());
}

Reply softphone_verbose_log(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_reply(logging::log_ring_to_json());
}

// Before the first gather there is no report, so a fixed idle object is sent instead of an error.
Reply softphone_ice_path(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto report = engine::last_ice_report(*engine_core(*engine));
    if (!report) return text_reply(std::string(kNoGatherYet));
    return text_reply(media::ice_gather_report_to_json(*report));
}

// There are three ways out. Without force_relay the synthetic gather is the answer; with it, a
// successful live probe is the answer, and a failed one returns its error together with a
// synthetic gather. The engine lock is held throughout, the live probe included, so other commands
// that need it wait.
Reply softphone_ice_lab_gather(const CommandEnv& env, IceLabGatherArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto& core = *engine_core(*engine);
    // Nothing is gathered until the lambda is called. On the fallback path the call comes after
    // the TURN configuration has been replaced, so the place of the call matters.
    auto synthetic = [&] {
        return engine::ice_gather_for_command(core, args.local_port, kSyntheticServerReflexive, kSyntheticRelay);
    };
    if (!args.force_relay) return text_or_error(synthetic());
    // The lab TURN settings (with their password) go straight into the engine's slot;
    // they are never written out.
    engine::install_turn_config(core, lab_turn_config(runtime::current_env()));
    media::IceLabProbeOptions options;
    options.local_ip = engine::call_media_address(core);
    options.local_port = args.local_port;
    auto live = engine::ice_lab_gather(core, options);
    if (live) return text_reply(std::move(*live));
    // Takes the place of the lab settings installed above, so a failed probe does not leave them
    // in the engine. It must be installed before synthetic() runs, so that the gather finds this
    // configuration in the slot.
    account::TurnConfig fallback;
    fallback.host = std::string(kFallbackTurnHost);
    fallback.port = 3478;
    fallback.force_relay = true;
    engine::install_turn_config(core, std::move(fallback));
    auto probe = synthetic();
    if (!probe) return error_reply(std::move(probe.error()));
    // The error is free text and goes through dump() to be quoted and escaped, while the probe is
    // already JSON and is inserted as it stands. An error of "timeout" gives
    // {"liveError":"timeout","synthetic":{...}}.
    return text_reply(R"({"liveError":)" + nlohmann::json(live.error()).dump() + R"(,"synthetic":)" + *probe + "}");
}

}  // namespace vyn::desktop::commands
