#include "core/runtime/interval.hpp"

#include <asio/use_awaitable.hpp>

#include "core/runtime/strand_of.hpp"

namespace vyn::runtime {
namespace {

// The lookahead's completion touches nothing, so it needs no strand: it runs on the
// executor beneath the task's strands.
asio::any_io_executor lookahead_executor(asio::any_io_executor ex) {
    while (const AnyStrand* strand = strand_of(ex)) {
        asio::any_io_executor inner = strand->get_inner_executor();
        ex = std::move(inner);
    }
    return ex;
}

}  // namespace

Interval::Interval(const asio::any_io_executor& ex, MonotonicClock::duration period, MissedTicks missed)
    : Interval(ex, deadline_after(period), period, missed) {}

Interval::Interval(const asio::any_io_executor& ex, MonotonicClock::time_point first,
                   MonotonicClock::duration period, MissedTicks missed)
    : timer_(ex),
      lookahead_{Timer(lookahead_executor(ex)), Timer(lookahead_executor(ex))},
      period_(period),
      next_(first),
      missed_(missed) {
    if (period <= MonotonicClock::duration::zero())
        throw std::invalid_argument("interval period must be positive");
}

asio::awaitable<MonotonicClock::time_point> Interval::tick() {
    const auto scheduled = next_;
    // A tick already due completes without a trip through the timer queue, so a burst
    // after a stall arms no timer per tick.
    auto now = MonotonicClock::now();
    if (scheduled > now) {
        // The previous tick's lookahead still waits for `scheduled`; this turn's one waited
        // for the previous tick and has expired, so setting it cancels nothing. Neither
        // wait queued here is the earliest timer, and neither arms the kernel timer.
        Timer& lookahead = lookahead_[turn_];
        turn_ ^= 1;
        lookahead.expires_at(deadline_after(scheduled, period_));
        lookahead.async_wait([](const asio::error_code&) {});
        timer_.expires_at(scheduled);
        co_await timer_.async_wait(asio::use_awaitable);
        if (missed_ == MissedTicks::Skip) now = MonotonicClock::now();
    }
    next_ = deadline_after(scheduled, period_);
    if (missed_ == MissedTicks::Skip && next_ <= now) {
        // Late: skip every tick already due and resume on the schedule's grid.
        const auto missed = (now - scheduled) / period_;
        next_ = deadline_after(scheduled, period_ * (missed + 1));
    }
    co_return scheduled;
}

MonotonicClock::time_point Interval::take_early() {
    const auto scheduled = next_;
    next_ = deadline_after(scheduled, period_);
    return scheduled;
}

void Interval::reset() { next_ = deadline_after(period_); }

}  // namespace vyn::runtime
