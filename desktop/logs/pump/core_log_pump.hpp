#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/logging/log_ring.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/engine_state.hpp"

namespace vyn::desktop::logs {

inline constexpr std::chrono::seconds kCoreLogPumpPeriod{5};

// What one cycle reads: the ring's JSON text while verbose logging is on, nothing when
// the cycle is skipped (verbose off, or the engine lock poisoned).
using RingReader = std::function<std::optional<std::string>()>;
// Waits one period; false ends the loop (the host's never does).
using PumpSleep = std::function<bool(std::chrono::seconds)>;

// The pump loop: sleep, read, write the new ring entries as "CORE" lines of the
// application log. The log is written after the reader has let the engine lock go.
void run_core_log_pump(const RingReader& read_ring, const PumpSleep& sleep);

// Holds the engine mutex for the verbose check and the serialisation only: the engine
// lock first, then the ring's own.
std::optional<std::string> read_ring_under_engine(EngineState& state, const logging::CoreLogRing& ring);

// The thread body the set-up hook starts: copies the process's core log ring into
// app.log every 5 s while verbose logging is on; never returns.
[[noreturn]] void core_log_pump(EngineState& state);

}  // namespace vyn::desktop::logs
