#pragma once

#include <chrono>
#include <functional>

#include "desktop/host_state/host.hpp"

namespace vyn::desktop::update {

// The unattended end-to-end run of the update path: after 20 s, check, download and
// install once, each step and outcome one "update e2e: " INFO line. `sleep` waits;
// the set-up hook runs it on the host's task pool.
void run_startup_update(const Host& host, const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace vyn::desktop::update
