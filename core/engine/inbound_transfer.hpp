#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// Carries out the transfers the far end asked for: the queued REFER requests (202,
// NOTIFY 100, a new INVITE to the target), then the outcomes of those INVITEs (media
// started, NOTIFY 200, or the failure reported). Failures stay inside.
asio::awaitable<void> handle_inbound_transfers(SharedEngine engine, std::shared_ptr<sip::SipClient> client);

// Replaces the call's inbound-transfer record; unknown calls change nothing.
void set_inbound_transfer(EngineCore& engine, std::string_view call_id, InboundTransfer transfer);

}  // namespace vyn::engine
