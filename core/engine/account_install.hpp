#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// Makes `account` the engine's account: resets the registration timing for it (keeping
// a same registrar's back-off), clears the terminal status, moves the epoch on so that
// results of earlier registrations are dropped, and republishes the status. Sends nothing.
void engine_install_account(EngineCore& engine, account::AccountConfig account);

// Installs an account read from JSON text: the account form first, else a provisioning
// document converted to an account. On error nothing changes; only the provisioning
// form's (or the conversion's) error is reported.
std::expected<void, std::string> configure_from_json(EngineCore& engine, std::string_view text);

}  // namespace vyn::engine
