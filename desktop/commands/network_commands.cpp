/*
 * Passes push payloads and network changes to the engine and answers with the engine's report or a
 * notice for the user. Both bodies take the engine state from env.host, not env.state, and keep
 * the engine guard alive while run_engine drives the operation.
 */
#include "desktop/commands/network_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "desktop/commands/engine_calls.hpp"
#include "desktop/logs/app_log.hpp"

namespace vyn::desktop::commands {
namespace {

std::string_view registration_state_display(engine::RegistrationState state) {
    switch (state) {
        case engine::RegistrationState::idle: return "Idle";
        case engine::RegistrationState::registering: return "Registering";
        case engine::RegistrationState::registered: return "Registered";
        case engine::RegistrationState::failed: return "Failed";
        case engine::RegistrationState::auth_failed: return "AuthFailed";
        case engine::RegistrationState::unregistered: return "Unregistered";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "Idle";
}

}  // namespace

// Returns a view of one of the literals, not of the argument, so the result outlives the input and
// free text stays out of the log. The match is exact: "WiFi" gives "other".
std::string_view network_log_word(std::string_view text) {
    constexpr std::array<std::string_view, 4> words{"online", "offline", "wifi", "cellular"};
    for (auto word : words) {
        if (text == word) return word;
    }
    return "other";
}

Reply softphone_push_payload_task(const CommandEnv& env, PushPayloadArgs& args) {
    auto& state = required(env.host->engine, "EngineState");
    auto engine = lock_engine(state);
    if (!engine) return error_reply(engine.error());
    auto report = run_engine(*engine, engine::handle_push_wake(engine_core(*engine), args.payload_json));
    if (!report) return error_reply(report.error().text());
    return text_reply(std::move(*report));
}

Reply softphone_network_change_task(const CommandEnv& env, NetworkChangeArgs& args) {
    auto& state = required(env.host->engine, "EngineState");
    auto engine = lock_engine(state);
    if (!engine) return error_reply(engine.error());
    const auto& core = engine_core(*engine);
    auto recovered = run_engine(*engine, engine::handle_network_change(core, args.from, args.to));
    // The status is read and logged before the failure check, so a failed recovery leaves a log
    // line as well.
    const auto status = engine::snapshot_registration_status(*core);
    logs::app_log("INFO", fmt::format("network change from={} to={} result={} registration={} live_ua={} stale={}",
                                      network_log_word(args.from), network_log_word(args.to), recovered ? "ok" : "error",
                                      registration_state_display(status.state), status.has_live_ua, status.stale));
    if (!recovered) return error_reply(recovered.error().text());
    const bool resumed = engine::last_recovery_resumed_media(*core);
    nlohmann::ordered_json notice;
    notice["title"] = "Network changed";
    // The notice shows the texts as received, while the log line uses the reduced words. From wifi
    // to cellular with media back, it reads "Network wifi → cellular; media resumed".
    notice["body"] = fmt::format("Network {} → {}; {}", args.from, args.to, resumed ? "media resumed" : "recovering…");
    notice["callId"] = nullptr;
    notice["kind"] = "network_change";
    notice["focusWindow"] = false;
    return text_reply(notice.dump());
}

}  // namespace vyn::desktop::commands
