#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/runtime/channel.hpp"

namespace vyn::engine {

// A generation counter with a wake-all notification: raise() moves the generation on
// and wakes every waiter at once; a waiter that comes late sees the new generation.
class WakeSignal {
public:
    WakeSignal() : gate_(std::make_shared<runtime::Channel<bool>>()) {}

    std::uint64_t generation() const { return generation_.load(); }

    void raise() {
        std::shared_ptr<runtime::Channel<bool>> old;
        {
            std::lock_guard lock(mutex_);
            generation_.fetch_add(1);
            old = std::exchange(gate_, std::make_shared<runtime::Channel<bool>>());
        }
        old->close();
    }

    // Resolves once the generation differs from `seen`.
    asio::awaitable<void> wait_change(std::uint64_t seen) {
        std::shared_ptr<runtime::Channel<bool>> gate;
        {
            std::lock_guard lock(mutex_);
            if (generation_.load() != seen) co_return;
            gate = gate_;
        }
        while (co_await gate->receive()) {
        }
    }

private:
    std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    std::shared_ptr<runtime::Channel<bool>> gate_;
};

}  // namespace vyn::engine
