#include "desktop/commands/inbound_commands.hpp"

#include <array>

#include "core/engine/softphone_engine.hpp"
#include "core/engine/records/call_table.hpp"
#include "core/engine/records/status_json.hpp"
#include "core/runtime/clock.hpp"
#include "core/account/host_rules.hpp"
#include "core/runtime/unicode_space.hpp"
#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/commands/engine_calls.hpp"
#include "desktop/lab/lab_mode.hpp"

namespace vyn::desktop::commands {
namespace {

std::uint64_t unix_seconds_now() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::string decline_reason_keyword(const std::optional<std::string>& reason, std::uint16_t status) {
    constexpr std::array<std::string_view, 5> keywords{"dnd", "busy", "callkit_no_ui", "user_declined",
                                                       "temporarily_unavailable"};
    if (reason) {
        const std::string_view trimmed = runtime::trim_unicode_space(*reason);
        for (auto keyword : keywords) {
            if (trimmed == keyword) return std::string(keyword);
        }
    }
    if (status == 480) return "temporarily_unavailable";
    if (status == 486) return "busy";
    return "user_declined";
}

Reply softphone_poll_inbound(const CommandEnv& env, PollArgs& args) {
    if (env.inbound->thread_started.load() || lab_mode_active()) return text_reply("");
    Reply outcome;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        auto polled = run_engine(
            *engine, engine::engine_poll_inbound(engine_core(*engine), engine::poll_budget_from_millis(args.timeout_ms)));
        outcome = polled ? text_reply(polled->value_or("")) : error_reply(polled.error().text());
    }
    if (auto swept = sweep_ended_calls(*env.state); !swept) return error_reply(swept.error());
    return outcome;
}

std::optional<Reply> softphone_poll_inbound_at_once(const CommandEnv& env, PollArgs&) {
    if (env.inbound->thread_started.load() || lab_mode_active()) return text_reply("");
    return std::nullopt;
}

std::optional<Reply> softphone_incoming_ids_at_once(const CommandEnv& env, NoArgs&) {
    std::vector<std::string> ids;
    {
        auto engine = try_lock_engine(*env.state);
        if (!engine) return std::nullopt;
        if (!*engine) return error_reply(engine->error());
        ids = engine::collect_ringing_inbound_ids(*engine_core(**engine));
    }
    return text_reply(nlohmann::json(ids).dump());
}

std::optional<Reply> softphone_call_control_at_once(const CommandEnv& env, NoArgs&) {
    std::string calls;
    {
        auto engine = try_lock_engine(*env.state);
        if (!engine) return std::nullopt;
        if (!*engine) return error_reply(engine->error());
        calls = engine::serialize_call_snapshot(*engine_core(**engine));
    }
    if (auto ended = ended_call_ids(calls); !ended || !ended->empty()) return std::nullopt;
    return text_reply(std::move(calls));
}

Reply softphone_incoming_ids(const CommandEnv& env, NoArgs&) {
    std::vector<std::string> ids;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        ids = engine::collect_ringing_inbound_ids(*engine_core(*engine));
    }
    return text_reply(nlohmann::json(ids).dump());
}

Reply softphone_reject(const CommandEnv& env, RejectArgs& args) {
    // A status outside 300-699 would be refused by the engine only after the call was
    // noted as handled; refuse it before anything changes.
    if (auto checked = engine::check_decline_status(args.status); !checked) return error_reply(checked.error());
    inbound_note_call(*env.inbound, args.call_id);
    if (env.state->audio) env.state->audio->cancel_audio_warm_up();
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    auto declined = run_engine(*engine, engine::engine_decline(engine_core(*engine), args.call_id, args.status,
                                                               decline_reason_keyword(args.reason, args.status)));
    return null_or_error(declined);
}

Reply softphone_note_inbound(const CommandEnv& env, NoteInboundArgs& args) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    const std::uint64_t now = unix_seconds_now();
    auto entry = engine::note_inbound_call(*engine_core(*engine), args.call_id, args.remote, now);
    if (!entry) return error_reply(entry.error());
    return text_reply(engine::call_snapshot_to_json(*entry, json::Style::compact));
}

Reply softphone_call_control(const CommandEnv& env, NoArgs&) {
    std::string calls;
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        calls = engine::serialize_call_snapshot(*engine_core(*engine));
    }
    if (auto swept = sweep_ended_calls_from_json(*env.state, calls); !swept) return error_reply(swept.error());
    return text_reply(std::move(calls));
}

}  // namespace vyn::desktop::commands
