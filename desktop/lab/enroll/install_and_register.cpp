/*
 * Installs an account in the running engine and then registers it on the same core, under one
 * lock, turning a failed lock, an absent engine or a failed registration into an error text.
 */
#include "desktop/lab/enroll/install_and_register.hpp"

#include "core/engine/softphone_engine.hpp"

namespace vyn::desktop::lab {

std::expected<void, std::string> install_and_register(EngineState& state, account::AccountConfig account) {
    auto guard = lock_engine(state);
    if (!guard) return std::unexpected(guard.error());
    auto& engine = **guard;
    if (!engine) return std::unexpected(std::string("the engine is not running"));
    engine::engine_install_account(*engine->core(), std::move(account));
    auto registered = engine->run(engine::engine_register(engine->core()));
    if (!registered) return std::unexpected(registered.error().text());
    return {};
}

}  // namespace vyn::desktop::lab
