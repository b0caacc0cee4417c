#pragma once

#include <expected>
#include <string>

#include "desktop/host_state/engine_state.hpp"

namespace vyn::desktop {

// Stops the host's local audio of every call: empties the per-call tables (one lock
// at a time), flushes the backend's ringback summaries, then stops each taken call's
// audio. Takes no engine mutex; the caller holds none of these locks.
void drain_engine_pending_map(EngineState& state);

// Drains the local audio, then un-REGISTERs under the engine mutex, waiting for the
// transaction. Nothing, or the error's text ("poisoned lock: …", "unregister failed:
// 403", …). Not from a runtime worker; the caller does not hold the engine mutex.
std::expected<void, std::string> unregister_blocking(EngineState& state);

}  // namespace vyn::desktop
