/*
 * Answers the account commands by taking locks, calling the engine and turning results into
 * replies. Where several locks are held, the order is automatic update, then configured account,
 * then engine; a lock that cannot be had becomes an error reply. The account lives in two places,
 * the engine and the state's configured account, and configure and logout act on both. Some
 * commands work on `env.state`, others on the host's `EngineState`.
 */
#include "desktop/commands/account_commands.hpp"

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/provision_account_config.hpp"
#include "desktop/audio/routines/unregister_blocking.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/commands/engine_calls.hpp"
#include "desktop/lab/lab_mode.hpp"
#include "desktop/logs/app_log.hpp"

namespace vyn::desktop::commands {

using logs::app_log;
using update::lock_automatic_update;
using update::update_state;

Reply softphone_configure(const CommandEnv& env, ProvisionArgs& args) {
    if (lab_mode_active()) return error_reply("engine owned by --lab-journey");
    auto update = lock_automatic_update(update_state(*env.host));
    if (!update) return error_reply(update.error());
    // Parsed before the account and engine locks are taken, so a refused configuration changes
    // neither.
    auto account = provision_account_config(args.provision_json);
    if (!account) {
        app_log("ERROR", "configure refused: " + account.error());
        return error_reply(account.error());
    }
    app_log("INFO", fmt::format("configure ok: registrar {}:{} transport {}", account->registrar.host,
                                account->registrar.port, account::transport_kind_display(account->registrar.transport)));
    auto configured = lock_configured_account(*env.state);
    if (!configured) return error_reply(configured.error());
    {
        auto engine = lock_engine(*env.state);
        if (!engine) return error_reply(engine.error());
        // The engine gets the account first because the assignment below moves from it; if the
        // engine lock fails, the configured account stays as it was.
        engine::engine_install_account(*engine_core(*engine), *account);
    }
    **configured = std::move(*account);
    return null_reply();
}

Reply softphone_register_task(const CommandEnv& env, NoArgs&) {
    // In lab mode registering answers null without touching the engine, while configuring is
    // refused.
    if (lab_mode_active()) return null_reply();
    auto update = lock_automatic_update(update_state(*env.host));
    if (!update) return error_reply(update.error());
    auto& state = required(env.host->engine, "EngineState");
    // Declared outside the block so that the engine lock is released before the result is logged.
    engine::EngineResult result;
    {
        auto engine = lock_engine(state);
        if (!engine) return error_reply(engine.error());
        result = run_engine(*engine, engine::engine_register(engine_core(*engine)));
    }
    if (!result) {
        std::string text = result.error().text();
        app_log("ERROR", "register failed: " + text);
        return error_reply(std::move(text));
    }
    app_log("INFO", "register ok");
    return null_reply();
}

Reply softphone_unregister_task(const CommandEnv& env, NoArgs&) {
    return null_or_error(unregister_blocking(required(env.host->engine, "EngineState")));
}

Reply softphone_unregister_sync(const CommandEnv& env, NoArgs&) { return null_or_error(unregister_blocking(*env.state)); }

Reply softphone_logout_task(const CommandEnv& env, NoArgs&) {
    auto update = lock_automatic_update(update_state(*env.host));
    if (!update) return error_reply(update.error());
    auto& state = required(env.host->engine, "EngineState");
    drain_engine_pending_map(state);
    Reply reply = null_reply();
    {
        auto engine = lock_engine(state);
        if (!engine) {
            // The error is kept rather than returned, so the configured account is still cleared
            // when the engine lock fails.
            reply = error_reply(engine.error());
        } else {
            auto outcome = run_engine(*engine, engine::engine_logout(engine_core(*engine)));
            app_log("INFO", "logout outcome: " + engine::logout_outcome_text(outcome));
        }
    }
    // Taken only after the engine lock is released: configure takes the engine lock while holding
    // this one, and nesting them the other way round would break that order.
    auto configured = lock_configured_account(state);
    if (!configured) return error_reply(configured.error());
    (**configured).reset();
    return reply;
}

Reply softphone_registration_status_task(const CommandEnv& env, NoArgs&) {
    auto& state = required(env.host->engine, "EngineState");
    auto engine = lock_engine(state);
    if (!engine) return error_reply(engine.error());
    return text_reply(engine::registration_status_view_to_json(engine::snapshot_registration_status(*engine_core(*engine))));
}

}  // namespace vyn::desktop::commands
