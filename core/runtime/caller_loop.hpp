#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/runtime/block_on.hpp"
#include "core/runtime/clock.hpp"

namespace vyn::runtime {

// An io_context that only the thread calling run() runs, for short work whose waits
// are rare: each thread woken costs far more than the work itself on some machines,
// and block_on wakes a worker to start the work and the caller to take its result.
//
// Anything the work awaits completes here, also an operation on an object of another
// context (a socket of a Runtime's): that context's thread completes it and hands the
// handler back to this one. What the work leaves behind when it ends (a task spawned on
// `co_await asio::this_coro::executor`) would stall until the next run(), so such work
// must go to a Runtime's executor instead. Timers made here are woken by a ManualClock.
class CallerLoop {
public:
    CallerLoop() = default;
    CallerLoop(const CallerLoop&) = delete;
    CallerLoop& operator=(const CallerLoop&) = delete;

    // Runs `work` on the calling thread until it ends; exceptions propagate. One caller
    // at a time: a second waits for the first, since a thread running the context may
    // take the other's completions and leave it asleep. Not from a runtime worker, for
    // the same reason as block_on: the work's I/O may need that worker.
    template <class T>
    T run(asio::awaitable<T> work);

private:
    std::mutex one_caller_;
    asio::io_context context_{1};
    ClockWakeRegistration wake_{context_};  // after context_: unregistered before it goes
};

template <class T>
T CallerLoop::run(asio::awaitable<T> work) {
    static_assert(std::is_default_constructible_v<T>, "the work's result must be default-constructible");
    detail::check_block_on_allowed();
    std::lock_guard lock(one_caller_);
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(context_, std::move(work), [&](std::exception_ptr error, T result) {
        failure = error;
        if (!error) value.emplace(std::move(result));
        done = true;
    });
    // The last run() may have ended with the context out of work, which stops it.
    context_.restart();
    while (!done) {
        // The spawned work holds the context's work count until it ends, so running
        // out of work before `done` means it ended without its completion.
        if (context_.run_one() == 0) throw std::logic_error("caller loop ran out of work before the work ended");
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

}  // namespace vyn::runtime
