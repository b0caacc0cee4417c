#pragma once

// Refusing a ringing incoming call with a final failure response of the caller's
// choosing. Takes no engine-wide lock, so the answer can decline under its own.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// Errors: "invalid decline status <n>" (outside 300-699, nothing sent), "not registered",
// "unknown call", "no stored INVITE", the user agent's refusal to record the response
// ("inbound INVITE already has a final response"), or the write's error.
asio::awaitable<std::expected<void, EngineError>> engine_decline(SharedEngine engine, std::string call_id,
                                                                 std::uint16_t status,
                                                                 std::optional<std::string> reason);

}  // namespace vyn::engine
