#pragma once

// Logging out: the account, user agent and registration go back to where they are
// before any account is configured, and every call is ended in an orderly way first.

#include <asio/awaitable.hpp>

#include "core/engine/calls/logout_outcome.hpp"
#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// Raises the logout signal before it takes the engine lock, so a dial holding the lock
// gives up. Declines ringing inbound calls with 603 and hangs up the others (2 s each),
// stops all media, un-registers (3 s). Never fails.
asio::awaitable<LogoutOutcome> engine_logout(SharedEngine engine);

}  // namespace vyn::engine
