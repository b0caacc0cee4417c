#pragma once

// Runs the session's capture watchdog for one send tick and records what it found in
// the statistics (stall flag, events, restart requests and the fault entry).

#include "core/media/media_session.hpp"

namespace vyn::media {

void evaluate_capture_watchdog(MediaShared& shared, Instant now);

// Arms the watchdog when the call's media starts.
inline void arm_capture_watchdog(MediaShared& shared, Instant now) { shared.capture_watchdog.arm(now); }

}  // namespace vyn::media
