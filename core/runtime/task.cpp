#include "core/runtime/task.hpp"

#include <fmt/format.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "core/runtime/strand_of.hpp"

namespace vyn::runtime {

namespace detail {

struct TaskState {
    explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // used on the strand only
    std::mutex mutex;
    bool finished = false;
    std::exception_ptr failure;
    WaitQueue<std::monostate, asio::error_code> joiners;
};

}  // namespace detail

namespace {

std::mutex failure_handler_mutex;
std::function<void(std::exception_ptr)> failure_handler;

bool is_abort(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void report_failure(const std::exception_ptr& error) {
    if (!error || is_abort(error)) return;
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard lock(failure_handler_mutex);
        handler = failure_handler;
    }
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fmt::print(stderr, "task failed: {}\n", e.what());
    } catch (...) {
        fmt::print(stderr, "task failed: unknown exception\n");
    }
}

}  // namespace

namespace {

// A task spawned on a strand runs on that strand itself: a strand of its own inside it
// would serialise nothing more and cost a second queue and lock on every resumption.
AnyStrand task_strand(const asio::any_io_executor& ex) {
    if (const AnyStrand* strand = strand_of(ex)) return *strand;
    return asio::make_strand(ex);
}

}  // namespace

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>(task_strand(ex));
    asio::co_spawn(
        state->strand, std::move(task),
        asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
            report_failure(error);
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->failure = error;
            while (!state->joiners.empty())
                state->joiners.pop_front()->complete(asio::error_code{});
        }));
    return TaskHandle(std::move(state));
}

void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    // Its own strand, like a spawned task's: a coroutine that races two awaitables arms
    // and frees cancellation slots that are not safe to touch from two threads at once.
    asio::co_spawn(task_strand(ex), std::move(task), [](std::exception_ptr error) { report_failure(error); });
}

void TaskHandle::abort() const {
    if (!state_) return;
    asio::dispatch(state_->strand, [state = state_] {
        {
            std::lock_guard lock(state->mutex);
            if (state->finished) return;
        }
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

std::exception_ptr TaskHandle::failure() const {
    if (!state_) return nullptr;
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

namespace {

// Kept out of the coroutine body: g++ 12 may destroy a capturing lambda that is a
// temporary inside a co_await expression twice.
auto async_join(const std::shared_ptr<detail::TaskState>& task) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(
        [owner = task](auto handler) {
            // Completing may resume the joiner on another thread and free this
            // initiation object; use only the local copy from here on.
            const std::shared_ptr<detail::TaskState> task = owner;
            std::lock_guard lock(task->mutex);
            auto& waiter =
                detail::park(task, &detail::TaskState::joiners, std::move(handler),
                             [](auto& w) { w.complete(asio::error::operation_aborted); });
            if (task->finished) task->joiners.remove(waiter.id())->complete(asio::error_code{});
        },
        asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> TaskHandle::join() const {
    if (state_) co_await async_join(state_);
}

void set_task_failure_handler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lock(failure_handler_mutex);
    failure_handler = std::move(handler);
}

}  // namespace vyn::runtime
