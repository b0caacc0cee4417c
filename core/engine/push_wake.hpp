#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "core/engine/registration.hpp"
#include "core/engine/records/push_payload.hpp"

namespace vyn::engine {

// Records a push wake: reads the payload against the configured account, registers
// again when the published status is stale (its outcome is not reported), and replies
// with the report.
asio::awaitable<std::expected<std::string, EngineError>> handle_push_wake(SharedEngine engine, std::string payload);

// The payload read against the engine's account.
std::expected<PushWakeRecord, std::string> accept_push_payload(EngineCore& engine, std::string_view payload);

}  // namespace vyn::engine
