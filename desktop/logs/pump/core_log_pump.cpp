/*
 * Copies new core log ring entries into the application log at a fixed period. Each cycle sleeps,
 * takes a snapshot under the engine lock, and writes the unseen lines once that lock is released.
 */
#include "desktop/logs/pump/core_log_pump.hpp"

#include <thread>

#include "desktop/logs/app_log.hpp"
#include "desktop/logs/pump/core_log_lines.hpp"

namespace vyn::desktop::logs {

void run_core_log_pump(const RingReader& read_ring, const PumpSleep& sleep) {
    CoreLogLines lines;
    while (sleep(kCoreLogPumpPeriod)) {
        const auto text = read_ring();
        // A skipped cycle leaves the remembered lines alone, so the next snapshot is still
        // compared with the last one read.
        if (!text) continue;
        for (const auto& line : lines.take_new(*text)) app_log("CORE", line);
    }
}

std::optional<std::string> read_ring_under_engine(EngineState& state, const logging::CoreLogRing& ring) {
    auto guard = lock_engine(state);
    if (!guard) return std::nullopt;
    if (!ring.verbose()) return std::nullopt;
    return ring.to_json();
}

void core_log_pump(EngineState& state) {
    run_core_log_pump([&state] { return read_ring_under_engine(state, logging::core_log_ring()); },
                      [](std::chrono::seconds period) {
                          std::this_thread::sleep_for(period);
                          return true;
                      });
    std::terminate();  // the loop above never ends
}

}  // namespace vyn::desktop::logs
