#pragma once

#include "core/account/turn_config.hpp"
#include "core/runtime/env.hpp"

namespace vyn::desktop {

// The TURN configuration the live lab probe installs, taken from the lab environment:
// TURN_HOST, TURN_PORT, TURN_USER, TURN_PASSWORD and TURN_REALM, each falling back to
// its lab value when unset or not valid UTF-8 (the password to the lab.turn_password
// setting), always with force_relay. A variable that is set is used unchanged, also
// when empty. The result carries the password: never log or echo it.
account::TurnConfig lab_turn_config(const runtime::Env& env);

}  // namespace vyn::desktop
