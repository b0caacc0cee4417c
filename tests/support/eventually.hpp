#pragma once

#include <chrono>
#include <thread>

namespace vyn::test {

// Polls a condition that another thread or a peer brings about, up to `limit`: a test waits
// for the outcome itself, never for a fixed time that a loaded machine can overrun.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace vyn::test
