#include "core/runtime/interval.hpp"

#include <asio/use_awaitable.hpp>

namespace vyn::runtime {

Interval::Interval(const asio::any_io_executor& ex, MonotonicClock::duration period)
    : Interval(ex, deadline_after(period), period) {}

Interval::Interval(const asio::any_io_executor& ex, MonotonicClock::time_point first,
                   MonotonicClock::duration period)
    : timer_(ex), period_(period), next_(first) {
    if (period <= MonotonicClock::duration::zero())
        throw std::invalid_argument("interval period must be positive");
}

asio::awaitable<MonotonicClock::time_point> Interval::tick() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
    const auto scheduled = next_;
    const auto now = MonotonicClock::now();
    next_ = deadline_after(scheduled, period_);
    if (next_ <= now) {
        // Late: skip every tick already due and resume on the schedule's grid.
        const auto missed = (now - scheduled) / period_;
        next_ = deadline_after(scheduled, period_ * (missed + 1));
    }
    co_return scheduled;
}

void Interval::reset() { next_ = deadline_after(period_); }

}  // namespace vyn::runtime
