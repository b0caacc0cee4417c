#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <cstddef>

#include "core/runtime/clock.hpp"

namespace vyn::runtime {

// What a late tick does to the ticks that fell due meanwhile.
enum class MissedTicks : unsigned char {
    // Skipped: the next tick is the first multiple of the period (counted from the
    // start) that lies in the future.
    Skip,
    // Kept: each completes at once, back to back, until the schedule is caught up;
    // for work that owes one step per period (a media clock).
    Burst,
};

// Ticks every `period` on MonotonicClock. A tick that is late completes at once.
// One task ticks it.
class Interval {
  public:
    // First tick at now() + period.
    Interval(const asio::any_io_executor& ex, MonotonicClock::duration period,
             MissedTicks missed = MissedTicks::Skip);
    // First tick at `first`.
    Interval(const asio::any_io_executor& ex, MonotonicClock::time_point first,
             MonotonicClock::duration period, MissedTicks missed = MissedTicks::Skip);

    // Waits for the next tick; returns its scheduled time. Cancellation reaches it.
    asio::awaitable<MonotonicClock::time_point> tick();
    // Takes the coming tick before it falls due, for work that was ready early; returns
    // its scheduled time. The next tick() is the one after it.
    MonotonicClock::time_point take_early();
    // Restarts the schedule: the next tick at now() + period.
    void reset();

    MonotonicClock::duration period() const noexcept { return period_; }
    MonotonicClock::time_point next_tick() const noexcept { return next_; }

  private:
    Timer timer_;
    // Each waits for the tick after the one awaited, with nothing to do when it expires.
    // The reactor re-arms its kernel timer for the earliest remaining timer each time
    // timers expire; with one of these queued that is already the next tick, and queuing
    // timer_ for it costs no further kernel call: one per period instead of two. Two take
    // turns, so the one still waiting for the coming tick is never cancelled: cancelling
    // it would take the earliest timer out of the queue, and queuing the next two would
    // then arm the kernel timer twice and wake the loop for the aborted wait.
    std::array<Timer, 2> lookahead_;
    std::size_t turn_ = 0;
    MonotonicClock::duration period_;
    MonotonicClock::time_point next_;
    MissedTicks missed_;
};

}  // namespace vyn::runtime
