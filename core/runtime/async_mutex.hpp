#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <memory>
#include <optional>
#include <variant>

#include "core/runtime/detail/wait_queue.hpp"

namespace vyn::runtime {

// A mutex for coroutines. Waiters are served first come, first served. A waiter
// that is cancelled (per-operation cancellation, e.g. TaskHandle::abort) while
// queued never takes the lock; one cancelled just after being handed the lock
// passes it on and still fails with operation_aborted.
//
// The mutex must outlive its guards, and the io_contexts of its waiters must
// outlive it; waiters still queued when it is destroyed fail with operation_aborted.
class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        ~Guard() { unlock(); }

        // Hands the lock to the first waiter, if any. Idempotent.
        void unlock() noexcept;
        bool owns_lock() const noexcept { return mutex_ != nullptr; }

      private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex();
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock();
    std::optional<Guard> try_lock();

    bool is_locked() const;
    std::size_t waiter_count() const;

  private:
    friend class Guard;
    struct State {
        mutable std::mutex mutex;
        bool locked = false;
        detail::WaitQueue<std::monostate, asio::error_code> waiters;
    };

    template <class Token>
    auto async_acquire(Token&& token);
    void release() noexcept;

    std::shared_ptr<State> state_;
};

template <class Token>
auto AsyncMutex::async_acquire(Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(
        [owner = state_](auto handler) {
            // The handler may resume the awaiting coroutine on another thread, which
            // frees this initiation object: keep what is used past that point local.
            const std::shared_ptr<State> state = owner;
            std::lock_guard lock(state->mutex);
            if (!state->locked) {
                state->locked = true;
                auto& w = detail::park(state, &State::waiters, std::move(handler), [](auto&) {});
                state->waiters.remove(w.id())->complete(asio::error_code{});
                return;
            }
            detail::park(state, &State::waiters, std::move(handler),
                         [](auto& waiter) { waiter.complete(asio::error::operation_aborted); });
        },
        token);
}

}  // namespace vyn::runtime
