#pragma once

#include <sys/types.h>

#include <chrono>

namespace vyn::test {

// Waits for the end of a process that is not our child (one the program under test
// started detached), woken by the end itself. True once it has ended (or was already
// gone); false when it still runs after `limit`, a safety net only.
bool ended_within(pid_t pid, std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace vyn::test
