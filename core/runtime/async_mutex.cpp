#include "core/runtime/async_mutex.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

namespace vyn::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
    if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() {
    std::lock_guard lock(state_->mutex);
    while (!state_->waiters.empty())
        state_->waiters.pop_front()->complete(asio::error::operation_aborted);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (auto guard = try_lock()) co_return std::move(*guard);
    co_await async_acquire(asio::use_awaitable);
    Guard guard(this);
    // Handed the lock just as a cancellation arrived: a cancelled waiter must not
    // hold it, so pass it on.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
        guard.unlock();
        throw std::system_error(asio::error::operation_aborted);
    }
    co_return guard;
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(this);
}

bool AsyncMutex::is_locked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

std::size_t AsyncMutex::waiter_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

void AsyncMutex::release() noexcept {
    // The next holder may run at once on another thread and destroy the mutex.
    const std::shared_ptr<State> state = state_;
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty()) {
        state->locked = false;
        return;
    }
    // Ownership passes straight to the first waiter; the mutex stays locked.
    state->waiters.pop_front()->complete(asio::error_code{});
}

}  // namespace vyn::runtime
