#pragma once

// Runs an operation under a time budget on the monotonic clock; an operation still
// running when the budget is spent is abandoned where it stands.

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <variant>

#include "core/runtime/clock.hpp"

namespace vyn::engine {

namespace budget_detail {
inline asio::awaitable<void> sleep_until(runtime::MonotonicClock::time_point deadline) {
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace budget_detail

// The operation's result, or nothing when the budget ran out first.
template <class T, class Duration>
asio::awaitable<std::optional<T>> within_budget(asio::awaitable<T> operation, Duration budget) {
    using namespace asio::experimental::awaitable_operators;
    auto sleeper = budget_detail::sleep_until(runtime::deadline_after(budget));
    std::variant<T, std::monostate> first = co_await (std::move(operation) || std::move(sleeper));
    if (first.index() == 0) {
        co_return std::move(std::get<0>(first));
    }
    co_return std::nullopt;
}

}  // namespace vyn::engine
