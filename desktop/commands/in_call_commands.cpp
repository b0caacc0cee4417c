#include "desktop/commands/in_call_commands.hpp"

#include <chrono>

#include "core/engine/softphone_engine.hpp"
#include "core/engine/records/call_table.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/media/telephone_event.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {
namespace {

std::uint64_t unix_seconds() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The first character of the text (a whole UTF-8 sequence), "0" for an empty text.
std::string first_character(std::string_view text) {
    if (text.empty()) return "0";
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::string(text.substr(0, std::min(length, text.size())));
}

}  // namespace

Reply softphone_hold(const CommandEnv& env, CallIdArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    return null_or_error(run_engine(*engine, engine::engine_hold(engine_core(*engine), args.call_id)));
}

Reply softphone_resume(const CommandEnv& env, CallIdArgs& args) {
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        auto resumed = run_engine(*engine, engine::engine_resume(engine_core(*engine), args.call_id));
        if (!resumed) return error_reply(resumed.error().text());
    }
    if (auto engine = lock_engine(*env.state); engine && env.state->audio) {
        env.state->audio->resume_call_audio(engine_core(*engine), args.call_id);
    }
    return null_reply();
}

Reply softphone_transfer(const CommandEnv& env, CallTargetArgs& args) {
    Reply outcome;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        outcome = null_or_error(
            run_engine(*engine, engine::engine_blind_transfer(engine_core(*engine), args.call_id, args.target)));
    }
    if (auto swept = sweep_ended_calls(*env.state); !swept) return error_reply(swept.error());
    return outcome;
}

Reply softphone_mute(const CommandEnv& env, MuteArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto& core = *engine_core(*engine);
    if (auto session = engine::find_media_session(core, args.call_id)) {
        if (session->shared->muted.exchange(args.muted) != args.muted) session->shared->capture_generation.fetch_add(1);
    }
    const auto now = unix_seconds();
    engine::record_call_mute(core, args.call_id, args.muted, now);
    return null_reply();
}

Reply softphone_dtmf(const CommandEnv& env, DtmfArgs& args) {
    const std::string digit = first_character(args.digit);
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    const auto code = digit.size() == 1 ? media::dtmf_event_code(digit[0]) : std::nullopt;
    if (!code) return error_reply("unknown DTMF digit '" + digit + "'");
    auto& core = *engine_core(*engine);
    auto session = engine::find_media_session(core, args.call_id);
    if (!session) return error_reply("no media session for call " + args.call_id);
    const auto stats = media::media_stats_snapshot(*session);
    const bool peer_known = session->shared->peer_filter.with(
        [](const media::MediaPeerFilter& filter) { return filter.negotiated_peer || filter.learned_peer; });
    if (!peer_known && stats.packets_sent == 0 && stats.packets_received == 0) {
        return error_reply("RTP peer not ready for DTMF on call " + args.call_id);
    }
    if (session->shared->telephone_event_clock_rate.load() == 0) {
        return error_reply("the far end takes no DTMF (no telephone-event) on call " + args.call_id);
    }
    session->shared->dtmf_send_queue.with([&](std::deque<media::DtmfEvent>& queue) {
        media::DtmfEvent event;
        event.event = *code;
        event.volume = 10;
        event.body_packets_left = 8;
        queue.push_back(event);
    });
    core.post_event(engine::DiagnosticEvent{"DTMF out", "digit=" + digit});
    return null_reply();
}

}  // namespace vyn::desktop::commands
