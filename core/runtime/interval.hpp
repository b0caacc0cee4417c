#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/runtime/clock.hpp"

namespace vyn::runtime {

// Ticks every `period` on MonotonicClock. A tick that is late completes at once;
// the ticks missed meanwhile are skipped, and the next one is the first multiple of
// the period (counted from the start) that lies in the future. One task ticks it.
class Interval {
  public:
    // First tick at now() + period.
    Interval(const asio::any_io_executor& ex, MonotonicClock::duration period);
    // First tick at `first`.
    Interval(const asio::any_io_executor& ex, MonotonicClock::time_point first,
             MonotonicClock::duration period);

    // Waits for the next tick; returns its scheduled time. Cancellation reaches it.
    asio::awaitable<MonotonicClock::time_point> tick();
    // Restarts the schedule: the next tick at now() + period.
    void reset();

    MonotonicClock::duration period() const noexcept { return period_; }
    MonotonicClock::time_point next_tick() const noexcept { return next_; }

  private:
    Timer timer_;
    MonotonicClock::duration period_;
    MonotonicClock::time_point next_;
};

}  // namespace vyn::runtime
