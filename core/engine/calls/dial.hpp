#pragma once

// Placing an outgoing call. The dial runs under the engine lock for its whole INVITE
// transaction; a logout or the user's cancel reaches it through the engine's two wake
// signals.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// The only way a dial runs: takes the engine lock, refuses with "logout in progress"
// when a logout began since the request, and ends with "call cancelled by logout" when
// one begins while it runs. Resolves to the new call's id. A caller that read the
// dial-cancel generation earlier passes it, so a cancel raised since then ends the dial.
asio::awaitable<std::expected<std::string, EngineError>> dial_unless_logout(
    SharedEngine engine, std::string target, std::optional<std::uint64_t> cancel_generation = std::nullopt);

// The dial itself (the caller holds the engine lock). `cancel_generation` is the
// engine's dial-cancel generation when the request came: once it moves, the dial is
// abandoned with "call cancelled".
asio::awaitable<std::expected<std::string, EngineError>> engine_dial(SharedEngine engine, std::string target,
                                                                     std::uint64_t cancel_generation);

// Ends a failed dial's call: media stopped and removed, timing marks dropped, Hangup
// applied and the history entry for `status` written.
asio::awaitable<void> dial_failure_cleanup(SharedEngine engine, std::string call_id, std::string target,
                                           std::uint16_t status);

}  // namespace vyn::engine
