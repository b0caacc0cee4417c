#include "desktop/commands/call_commands.hpp"

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/routines/call_audio_start.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/commands/engine_calls.hpp"
#include "desktop/logs/app_log.hpp"

namespace vyn::desktop::commands {
namespace {

using update::lock_automatic_update;
using update::update_state;

constexpr std::string_view kNoLocalAudioText =
    "the local audio could not start; the call continues without a local microphone: ";

void start_local_audio(EngineState& state, std::string_view call_id) {
    if (auto failure = audio_start_status_json(state, call_id)) logs::app_log("WARN", std::string(kNoLocalAudioText) + *failure);
}

// Whether `call_id` names the outbound leg being dialled (dialing or ringing).
bool is_ringing_dial(EngineState& state, std::string_view call_id) {
    if (!state.core || !state.dials.dial_in_flight()) return false;
    return engine::is_dialling_call(*state.core, call_id);
}

}  // namespace

Reply softphone_dial_task(const CommandEnv& env, DialArgs& args) {
    auto& state = required(env.host->engine, "EngineState");
    // Known from its arrival, so a hang-up while it waits for the locks below stops it.
    const auto dial = state.dials.begin(args.pending_id);
    auto update = lock_automatic_update(update_state(*env.host));
    if (!update) {
        state.dials.finish(dial, std::nullopt);
        return error_reply(update.error());
    }
    notify_audio_backend_dial(state);
    std::string call_id;
    {
        auto engine = lock_engine(state);
        if (!engine) {
            state.dials.finish(dial, std::nullopt);
            return error_reply(engine.error());
        }
        // The cancel generation is read before the dial counts as at the engine: a
        // hang-up that finds it there raises the signal after this and is seen.
        const auto cancel_generation = engine::dial_cancel_generation(*engine_core(*engine));
        if (!state.dials.reach_engine(dial)) {
            state.dials.finish(dial, std::nullopt);
            if (state.audio) state.audio->cancel_audio_warm_up();
            return error_reply(std::string(engine::kCallCancelledText));
        }
        auto dialled = run_engine(
            *engine, engine::dial_unless_logout(engine_core(*engine), args.target, cancel_generation));
        if (!dialled) {
            state.dials.finish(dial, std::nullopt);
            if (state.audio) state.audio->cancel_audio_warm_up();
            return error_reply(dialled.error().text());
        }
        call_id = *dialled;
        state.dials.finish(dial, call_id);
    }
    start_local_audio(state, call_id);
    return text_reply(std::move(call_id));
}

Reply softphone_answer_task(const CommandEnv& env, CallIdArgs& args) {
    auto update = lock_automatic_update(update_state(*env.host));
    if (!update) return error_reply(update.error());
    auto& state = required(env.host->engine, "EngineState");
    auto& inbound = required(env.host->inbound, "InboundState");
    inbound_note_call(inbound, args.call_id);
    if (state.audio) state.audio->warm_up_open_microphone();
    {
        auto engine = lock_engine(state);
        if (!engine) return error_reply(engine.error());
        auto answered = run_engine(*engine, engine::engine_answer(engine_core(*engine), args.call_id));
        if (!answered) return error_reply(answered.error().text());
    }
    audio_backend_mark_call(state, args.call_id);
    start_local_audio(state, args.call_id);
    return null_reply();
}

Reply softphone_hangup_task(const CommandEnv& env, CallIdArgs& args) {
    auto& state = required(env.host->engine, "EngineState");
    // A hang-up of the leg being dialled cancels the dial, which holds the engine
    // mutex until the far end answers; the dial then replies "call cancelled".
    // One that has not reached the engine yet never will.
    const auto pending = state.dials.find(args.call_id);
    const bool cancels_entry = !pending && is_ringing_dial(state, args.call_id);
    if ((pending && pending->stage == DialTracker::Stage::in_flight &&
         !state.dials.cancel_before_engine(args.call_id)) ||
        cancels_entry) {
        engine::cancel_dial(*state.core);
    }
    std::string target = args.call_id;
    Reply reply = null_reply();
    {
        auto engine = lock_engine(state);
        if (!engine) {
            reply = error_reply(engine.error());
        } else {
            // The dial has replied by now: one that ended without a call needs no
            // hang-up; one that returned a call has that call hung up.
            bool hang_up = true;
            if (pending) {
                const auto outcome = state.dials.find(args.call_id);
                hang_up = outcome && outcome->stage == DialTracker::Stage::returned;
                if (hang_up) target = *outcome->call_id;
            } else if (cancels_entry) {
                const auto outcome = state.dials.latest_outcome();
                hang_up = outcome && outcome->stage == DialTracker::Stage::returned && outcome->call_id == target;
            }
            if (hang_up) reply = null_or_error(run_engine(*engine, engine::engine_hangup(engine_core(*engine), target)));
        }
    }
    release_call_host_data(state, target);
    if (state.audio) state.audio->cancel_audio_warm_up();
    return reply;
}

Reply softphone_start_attended_transfer(const CommandEnv& env, CallTargetArgs& args) {
    auto& state = *env.state;
    std::string consultation;
    {
        auto engine = lock_engine(state);
        if (!engine) return error_reply(engine.error());
        const auto dial = state.dials.begin(std::nullopt);
        auto started = run_engine(
            *engine, engine::engine_start_attended_transfer(engine_core(*engine), args.call_id, args.target));
        state.dials.finish(dial, started ? std::optional<std::string>(*started) : std::nullopt);
        if (!started) return error_reply(started.error().text());
        consultation = *started;
    }
    engine::SharedEngine core;
    {
        auto engine = lock_engine(state);
        if (!engine) return error_reply(engine.error());
        core = engine_core(*engine);
    }
    if (!lock_pending_audio_calls(state)->insert(consultation).second) return text_reply(std::move(consultation));
    auto failure = state.audio ? state.audio->start_call_audio_from(core, args.call_id, consultation) : std::nullopt;
    if (!failure) {
        (*lock_attended_pairs(state))[args.call_id] = consultation;
        return text_reply(std::move(consultation));
    }
    // The audio cannot follow: undo the consultation and give the held call its
    // audio back.
    lock_pending_audio_calls(state)->erase(consultation);
    state.audio->stop_call_audio(consultation);
    if (auto engine = lock_engine(state)) {
        (void)run_engine(*engine, engine::engine_hangup(engine_core(*engine), consultation));
        (void)run_engine(*engine, engine::engine_resume(engine_core(*engine), args.call_id));
    }
    release_call_host_data(state, consultation);
    if (auto engine = lock_engine(state)) state.audio->resume_call_audio(engine_core(*engine), args.call_id);
    return error_reply("native microphone/speaker unavailable for consultation " + consultation + ": " + *failure);
}

}  // namespace vyn::desktop::commands
