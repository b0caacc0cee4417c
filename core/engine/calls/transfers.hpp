#pragma once

// Transfers this side asks the far end to carry out: blind (REFER to a target) and
// attended (hold, consult, then REFER with Replaces). Their outcome arrives later as a
// transfer event, handled by refer_transfer_followup.

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

asio::awaitable<std::expected<void, EngineError>> engine_blind_transfer(SharedEngine engine, std::string call_id,
                                                                        std::string target);

// Holds the first call, dials the target and links the two calls; resolves to the
// consultation call's id.
asio::awaitable<std::expected<std::string, EngineError>> engine_start_attended_transfer(SharedEngine engine,
                                                                                        std::string call_id,
                                                                                        std::string target);

asio::awaitable<std::expected<void, EngineError>> engine_complete_attended_transfer(SharedEngine engine,
                                                                                    std::string call_id);

}  // namespace vyn::engine
