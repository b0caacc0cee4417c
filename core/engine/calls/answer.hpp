#pragma once

// Accepting a ringing incoming call: media security and codec from the account's policy
// and the caller's offer, the session timer, 200 OK with the SDP answer, media started.

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// Holds the engine lock for its whole run. An offer that cannot be accepted (SRTP
// required but not offered, no codec in common) is declined with 488 first.
asio::awaitable<std::expected<void, EngineError>> engine_answer(SharedEngine engine, std::string call_id);

}  // namespace vyn::engine
