#pragma once

#include "core/runtime/clock.hpp"

namespace vyn::runtime {

// Blocks the calling thread until `fd` is readable (or in error or hung up, which a
// read then reports) or the deadline passes; true when the descriptor is ready.
// Signals that interrupt the wait do not end it early. Real time only: the deadline
// is read on the installed clock, which must be the system's.
bool wait_readable(int fd, MonotonicClock::time_point deadline);

}  // namespace vyn::runtime
