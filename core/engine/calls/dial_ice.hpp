#pragma once

// Keeps the engine's latest ICE gather report current when a call is placed. The
// report is not written into the offer; it is what diagnostics and a forced-relay
// account see.

#include <cstdint>
#include <expected>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// With forced relay and no relayed candidate selected yet, a relay gather runs and its
// failure ends the dial. Otherwise a host-only gather runs and a failure is dropped.
std::expected<void, EngineError> refresh_dial_ice_report(EngineCore& engine, std::uint16_t local_rtp_port);

}  // namespace vyn::engine
