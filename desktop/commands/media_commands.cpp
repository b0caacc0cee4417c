/*
 * Answers the shell's questions about call media and the microphone, and accepts SRTP keys and the
 * microphone gain. The usual path is to take the engine lock, return its failure as the reply,
 * find the call's media session through the engine core, and turn a snapshot into JSON. The audio
 * backend in env.state is optional and is asked only while the engine lock is not held, so the
 * commands that need both sources gather them in separate steps. Some replies carry serialized
 * JSON through text_reply and others return the JSON value itself, so a change of form changes
 * what the caller receives.
 */
#include "desktop/commands/media_commands.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/account/srtp_keying_material_json.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/engine/records/media_security.hpp"
#include "core/json/reader.hpp"
#include "core/logging/log_ring.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/media/stats/media_stats_json.hpp"
#include "core/media/stats/qos_report.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/audio/capture_timing.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {
namespace {

// Inclusive limit in percent: 200 is accepted and 201 is refused.
constexpr std::uint32_t kMaximumMicGain = 200;

std::string mode_word(account::MediaSecurityMode mode) { return std::string(account::media_security_mode_word(mode)); }

// An unknown call id yields the default snapshot instead of an error, so both callers get a
// statistics object for a call without a session. Both also hold the engine lock around this call
// and use the returned text after releasing it.
std::string media_stats_text(engine::EngineCore& core, std::string_view call_id) {
    auto session = engine::find_media_session(core, call_id);
    return media::media_stats_to_json(session ? media::media_stats_snapshot(*session) : media::default_media_stats_snapshot());
}

// A parsed value written back with every object's members in ascending key order.
nlohmann::ordered_json sorted(const nlohmann::json& value) { return nlohmann::ordered_json::parse(value.dump()); }

}  // namespace

Reply softphone_media_security_label(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return text_reply(engine::media_security_label(*engine_core(*engine)));
}

// The lock is needed only to copy the core handle out of the guard. Reading the security state and
// building the JSON happen after the inner block has released it, so other commands do not wait
// for them.
Reply softphone_media_security_report(const CommandEnv& env, NoArgs&) {
    engine::SharedEngine core;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        core = engine_core(*engine);
    }
    const auto capability = engine::engine_media_security_state(*core);
    nlohmann::ordered_json report;
    report["state"] = mode_word(capability.state);
    report["turn_relay_available"] = capability.turn_relay_available;
    report["active_encryption"] = capability.active_encryption;
    report["reason"] = capability.reason;
    return text_reply(report.dump());
}

// Both conditions must hold: active encryption under a cleartext_only state still answers false.
Reply softphone_may_show_encrypted(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    const auto capability = engine::engine_media_security_state(*engine_core(*engine));
    return nlohmann::ordered_json(capability.active_encryption &&
                                  capability.state != account::MediaSecurityMode::cleartext_only);
}

// Reports the account's policy and looks at no media session, which is why activeEncryption is a
// constant here. A missing account counts as cleartext_only, so it gives advertiseCrypto false and
// the cleartext note.
Reply softphone_srtp_report(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    const auto account = engine_core(*engine)->clone_account();
    const auto mode = account ? account->media_security : account::MediaSecurityMode::cleartext_only;
    const bool advertise = account && mode != account::MediaSecurityMode::cleartext_only;
    nlohmann::ordered_json report;
    report["mediaSecurity"] = mode_word(mode);
    report["preferredSuite"] = "AES_CM_128_HMAC_SHA1_80";
    report["advertiseCrypto"] = advertise;
    report["mayShowEncrypted"] = advertise;
    report["activeEncryption"] = false;
    report["note"] = advertise ? "SDES-SRTP policy enabled — install SrtpSession keys for active encryption"
                               : "cleartext policy: suite types only; RTP is cleartext until keys install";
    return text_reply(report.dump());
}

// The key material is parsed before the session is looked up, so malformed JSON answers with its
// parse error even when the call id is unknown too. The engine lock stays held until the contexts
// are installed.
Reply softphone_install_srtp(const CommandEnv& env, InstallSrtpArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto material = account::read_srtp_keying_material(args.material_json);
    if (!material) return error_reply(material.error());
    auto session = engine::find_media_session(*engine_core(*engine), args.call_id);
    if (!session) return error_reply("no media session");
    return null_or_error(media::install_srtp_contexts(session->shared->srtp, *material));
}

// Merges two sources into one object: the session's statistics, read under the engine lock, and
// the audio status, read after that lock is released. The sweep of ended calls comes first,
// outside the lock, and its failure ends the command.
Reply softphone_media_stats(const CommandEnv& env, CallIdArgs& args) {
    if (auto swept = sweep_ended_calls(*env.state); !swept) return error_reply(swept.error());
    std::string stats;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        stats = media_stats_text(*engine_core(*engine), args.call_id);
    }
    const auto status = env.state->audio ? env.state->audio->call_audio_status(args.call_id)
                                         : audio::CallAudioStatus{false, std::string(audio::kAudioNotActiveText)};
    // The statistics arrive as text, so they are parsed back to let the audio fields join the same
    // object. audio_error is written even without an error, as null, so the key is present in
    // every successful reply.
    auto object = json::parse(stats);
    if (!object) return error_reply(object.error().message());
    (*object)["audio_active"] = status.active;
    (*object)["audio_error"] = status.error ? nlohmann::json(*status.error) : nlohmann::json(nullptr);
    return text_reply(object->dump());
}

// A missing session and a session that has received no packets both leave the report empty. That
// is still a successful reply, with qos_report_to_json choosing the text for the empty case.
Reply softphone_qos_report(const CommandEnv& env, CallIdArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    std::optional<media::QosReport> report;
    if (auto session = engine::find_media_session(*engine_core(*engine), args.call_id)) {
        media::QosReportInputs inputs;
        inputs.snapshot = media::media_stats_snapshot(*session);
        if (inputs.snapshot.packets_received > 0) {
            inputs.codec = media::negotiated_codec_name(*session);
            inputs.srtp = session->shared->srtp.installed();
            // Taken anew rather than copied from the first snapshot, so its counters may already
            // have moved on.
            inputs.fresh_snapshot = media::media_stats_snapshot(*session);
            // The lambda returns by value, so the inputs own a copy and no reference to the record
            // leaves with().
            inputs.audio = session->call_audio.with([](const media::SessionAudioFacts& record) { return record; });
            report = media::build_qos_report(inputs);
        }
    }
    std::string text = media::qos_report_to_json(report);
    // The trace goes to stderr and does not change the reply.
    if (runtime::current_env().get("TOVRA_SOFTPHONE_TRACE_QOS")) {
        std::fputs(fmt::format("qos {}: {}\n", args.call_id, text).c_str(), stderr);
    }
    return text_reply(std::move(text));
}

// A call without a session answers the text "null", not an error.
Reply softphone_call_live_stats(const CommandEnv& env, CallIdArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto session = engine::find_media_session(*engine_core(*engine), args.call_id);
    if (!session) return text_reply("null");
    return text_reply(media::media_live_stats_to_json(media::media_stats_snapshot(*session), media::negotiated_codec_name(*session)));
}

Reply softphone_call_audio_levels(const CommandEnv& env, CallIdArgs& args) {
    // Read once a second during a call, for the second's four quarter-second levels as pairs
    // [you, them], oldest first: from the meters the session already keeps, through the engine
    // record the host holds, under the session map's short lock only, so a read never waits
    // behind an engine operation or the inbound poll.
    if (!env.state->core) return null_reply();
    // Uses the core held directly in env.state and does not call lock_engine, unlike most commands
    // here. Adding that lock would make this periodic read wait behind engine operations.
    auto session = engine::find_media_session(*env.state->core, args.call_id);
    if (!session) return null_reply();
    // One timestamp serves both meters, so index i means the same quarter second on each side of a
    // pair.
    const auto now = runtime::MonotonicClock::now();
    const auto& shared = *session->shared;
    const bool paused = shared.paused.load();
    // Pausing implies muting. With levels of 0.4 for you and 0.2 for them, muted alone gives [0,
    // 0.2], while paused gives [0, 0].
    const bool muted = paused || shared.muted.load();
    const auto local = shared.send_level.quarters(now);
    const auto remote = shared.receive_level.quarters(now);
    auto pairs = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < local.size(); ++i) {
        pairs.push_back(nlohmann::ordered_json::array({muted ? 0.0f : local[i], paused ? 0.0f : remote[i]}));
    }
    return pairs;
}

// Evidence is null both when there is no audio backend and when the backend has none for this
// call.
Reply softphone_ringback_evidence(const CommandEnv& env, CallIdArgs& args) {
    auto evidence = env.state->audio ? env.state->audio->ringback_evidence(args.call_id) : std::nullopt;
    nlohmann::ordered_json object;
    object["callId"] = args.call_id;
    object["evidence"] = evidence ? nlohmann::ordered_json(*evidence) : nlohmann::ordered_json(nullptr);
    return text_reply(object.dump());
}

// A value above the limit is refused, not clamped, and the gain in use stays as it was. The log
// line is written after the gain is set, so refused values leave no such line.
Reply softphone_set_mic_gain(const CommandEnv& env, MicGainArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    if (args.percent > kMaximumMicGain) {
        return error_reply(fmt::format("microphone gain {}% is above the maximum of {}%", args.percent, kMaximumMicGain));
    }
    engine::set_mic_gain(*engine_core(*engine), args.percent);
    logging::append_log_line("tovra_softphone::engine", fmt::format("microphone gain set to {}%", args.percent));
    return null_reply();
}

Reply softphone_mic_gain(const CommandEnv& env, NoArgs&) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return nlohmann::ordered_json(engine::mic_gain(*engine_core(*engine)));
}

// Needs no media session: without an audio backend the call is reported inactive with the fixed
// not-active text. The object is returned as JSON, not as text.
Reply softphone_audio_status(const CommandEnv& env, CallIdArgs& args) {
    if (auto swept = sweep_ended_calls(*env.state); !swept) return error_reply(swept.error());
    const auto status = env.state->audio ? env.state->audio->call_audio_status(args.call_id)
                                         : audio::CallAudioStatus{false, std::string(audio::kAudioNotActiveText)};
    nlohmann::ordered_json object;
    object["active"] = status.active;
    object["callId"] = args.call_id;
    object["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
    return object;
}

// Capture timing is read before the engine lock is taken, so the two are not held together. Either
// half may be null on its own: capture when there is no timing, media when the statistics text
// does not parse, where softphone_media_stats would answer with an error.
Reply softphone_audio_timing(const CommandEnv& env, CallIdArgs& args) {
    const auto timing = env.state->audio ? env.state->audio->call_audio_timing(args.call_id) : std::nullopt;
    std::string stats;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        stats = media_stats_text(*engine_core(*engine), args.call_id);
    }
    auto media_value = json::parse(stats);
    nlohmann::ordered_json object;
    object["callId"] = args.call_id;
    // nlohmann::json keeps its keys in ascending order, and sorted() carries that order into the
    // insertion-ordered reply. Assigning the text's own order instead would change the member
    // order callers see.
    object["capture"] = timing ? sorted(nlohmann::json::parse(audio::serialize_audio_stats(*timing))) : nullptr;
    object["media"] = media_value ? sorted(*media_value) : nullptr;
    return object;
}

}  // namespace vyn::desktop::commands
