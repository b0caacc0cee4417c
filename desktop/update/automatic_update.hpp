#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "desktop/host_state/host.hpp"

namespace vyn::desktop::update {

inline constexpr std::chrono::seconds kLeastIdle{600};
inline constexpr std::chrono::seconds kLeastIdleByDay{1800};
inline constexpr std::uint64_t kLeastReadyByDaySecs = 86'400;
inline constexpr std::uint64_t kPauseBetweenAttemptsSecs = 21'600;

// One evaluation: installs the downloaded release when no call runs and, in the
// background, the user has been idle long enough (600 s, by day 1800 s and the
// release ready for more than a day), and the last attempt of this release lies 6 h
// back. At quit only the pause between attempts applies, and the lock is waited for
// up to 1 s. Success also when nothing was due.
std::expected<void, std::string> install_automatic_update(const Host& host, bool at_quit);

// One turn of the background loop: a 1 s pause, an evaluation, and after a failure
// its WARN line and 60 s more. `sleep` waits (the loop's thread).
void automatic_update_turn(const Host& host, const std::function<void(std::chrono::seconds)>& sleep);

// The background loop for the rest of the process.
[[noreturn]] void automatic_update_loop(const Host& host);

}  // namespace vyn::desktop::update
