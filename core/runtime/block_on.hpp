#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <future>
#include <stdexcept>
#include <utility>

#include "core/runtime/runtime.hpp"

namespace vyn::runtime {

namespace detail {
void check_block_on_allowed();
}

// Runs `work` on an io_context that other threads run (a Runtime's) and waits for
// its result on this plain thread. Exceptions propagate. If the context stops
// before the work ends, throws std::future_error (broken_promise). Calling it from
// a runtime worker thread would deadlock and throws std::logic_error instead.
// Nothing detects a context that nobody runs: then it waits for ever.
template <class T>
T block_on(const asio::any_io_executor& ex, asio::awaitable<T> work) {
    detail::check_block_on_allowed();
    std::promise<T> promise;
    auto result = promise.get_future();
    // On a strand of its own: the work may race awaitables (a budget against an
    // operation), whose cancellation slots must not be touched from two threads.
    asio::co_spawn(
        asio::make_strand(ex),
        [](asio::awaitable<T> w, std::promise<T> p) -> asio::awaitable<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(w);
                    p.set_value();
                } else {
                    p.set_value(co_await std::move(w));
                }
            } catch (...) {
                p.set_exception(std::current_exception());
            }
        }(std::move(work), std::move(promise)),
        asio::detached);
    return result.get();
}

template <class T>
T block_on(asio::io_context& ctx, asio::awaitable<T> work) {
    if (ctx.get_executor().running_in_this_thread()) {
        throw std::logic_error("block_on called from a runtime thread");
    }
    return block_on(asio::any_io_executor(ctx.get_executor()), std::move(work));
}

template <class T>
T block_on(Runtime& rt, asio::awaitable<T> work) {
    return block_on(rt.executor(), std::move(work));
}

}  // namespace vyn::runtime
