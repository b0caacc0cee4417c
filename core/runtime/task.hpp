#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <functional>
#include <memory>

#include "core/runtime/detail/wait_queue.hpp"

namespace vyn::runtime {

namespace detail {
struct TaskState;
}

// Handle of a spawned task.
//
// Destroying or resetting the handle detaches the task: it runs on. Call abort()
// first to stop it. A task's body runs on its own strand, so abort() may be called
// from any thread.
class TaskHandle {
  public:
    TaskHandle() = default;

    // Terminal cancellation: reaches the operation the task is waiting on (timer,
    // socket, AsyncMutex, Channel, ...), which fails with operation_aborted, and the
    // task ends. No effect once finished.
    void abort() const;
    bool is_finished() const;
    // Waits until the task has ended (normally, by failure or by abort).
    asio::awaitable<void> join() const;
    // After the end: the exception that ended the task, null after a normal end.
    std::exception_ptr failure() const;
    bool valid() const noexcept { return state_ != nullptr; }

  private:
    friend TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);

// A task nobody waits for or aborts; its body runs on its own strand too.
void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<void> task);

// Called with an exception that ended a task (other than an abort). The default
// writes "task failed: <what>" to stderr. Install once at start-up.
void set_task_failure_handler(std::function<void(std::exception_ptr)> handler);

}  // namespace vyn::runtime
