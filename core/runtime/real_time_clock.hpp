#pragma once

#include "core/runtime/clock.hpp"

namespace vyn::runtime {

// Whether the installed clock is the system's. A plain thread may wait in real time
// (a poll(2) timeout, say) only then: a test's ManualClock moves only when told to.
inline bool real_time_clock_installed() noexcept { return dynamic_cast<SystemClock*>(&current_clock()) != nullptr; }

}  // namespace vyn::runtime
