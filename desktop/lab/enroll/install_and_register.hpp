#pragma once

#include <expected>
#include <string>

#include "core/account/account_config.hpp"
#include "desktop/host_state/engine_state.hpp"

namespace vyn::desktop::lab {

// Holds the engine mutex for the install and the whole REGISTER exchange, so commands
// that need the engine wait meanwhile. "Registered" is success; a poisoned mutex gives
// "poisoned lock: another task failed inside"; a failed registration the engine's text.
std::expected<void, std::string> install_and_register(EngineState& state, account::AccountConfig account);

}  // namespace vyn::desktop::lab
