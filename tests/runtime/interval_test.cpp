/*
 * Checks when Interval ticks on a manual clock, both in step and after jumps over several periods.
 * A spawned coroutine awaits tick() in an endless loop and records times in vectors, while the
 * test moves the clock and compares the record. By default, missed ticks collapse into one late
 * tick and the schedule returns to its grid; with Burst, each missed tick is delivered. The loop
 * does not end by itself, so a test that starts it aborts the task and settles before its locals
 * go away.
 */
#include "core/runtime/interval.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/runtime/manual_loop.hpp"

namespace vyn::runtime {
namespace {

using namespace std::chrono_literals;
using TimePoint = MonotonicClock::time_point;

class IntervalTest : public testing::ManualLoop {
  protected:
    // Ticks for ever, recording the clock reading at each tick.
    TaskHandle start(Interval& interval) {
        return spawn(executor(),
                     [](Interval& i, std::vector<TimePoint>& t) -> asio::awaitable<void> {
                         for (;;) {
                             co_await i.tick();
                             t.push_back(MonotonicClock::now());
                         }
                     }(interval, ticks));
    }

    std::vector<TimePoint> ticks;
};

TEST_F(IntervalTest, TicksOncePerPeriod) {
    // The first tick is due one period after creation, at 20 ms, not at once.
    Interval interval(executor(), 20ms);
    auto task = start(interval);
    settle();
    advance(19ms);
    EXPECT_TRUE(ticks.empty());
    advance(1ms);
    // Two separate steps, because a single advance of 40 ms would jump from 20 to 60 and give one
    // late tick instead of two.
    advance(20ms);
    advance(20ms);
    EXPECT_EQ(ticks, (std::vector<TimePoint>{TimePoint{20ms}, TimePoint{40ms}, TimePoint{60ms}}));
    task.abort();
    settle();
}

TEST_F(IntervalTest, SkipsMissedTicksAfterAJump) {
    Interval interval(executor(), 20ms);
    auto task = start(interval);
    settle();
    advance(20ms);  // tick at 20
    advance(95ms);  // now 115: the late tick fires once, 40..100 are skipped
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1], TimePoint{115ms});
    // The next tick follows the grid and not the late delivery: 120, not 115 + 20 = 135.
    EXPECT_EQ(interval.next_tick(), TimePoint{120ms});
    advance(4ms);
    EXPECT_EQ(ticks.size(), 2u);
    advance(1ms);  // 120: back on the 20 ms grid
    EXPECT_EQ(ticks.size(), 3u);
    task.abort();
    settle();
}

TEST_F(IntervalTest, JumpOntoAGridPointSchedulesTheNextOne) {
    Interval interval(executor(), TimePoint{10ms}, 10ms);
    auto task = start(interval);
    settle();
    advance(30ms);  // due at 10; 20 and 30 are already past
    ASSERT_EQ(ticks.size(), 1u);
    // The clock stands exactly on the grid point 30, which the late tick has used up, so the next
    // one must be strictly later.
    EXPECT_EQ(interval.next_tick(), TimePoint{40ms});
    task.abort();
    settle();
}

TEST_F(IntervalTest, BurstKeepsEveryMissedTickBackToBack) {
    Interval interval(executor(), TimePoint{20ms}, 20ms, MissedTicks::Burst);
    std::vector<TimePoint> scheduled;
    auto task = spawn(executor(), [](Interval& i, std::vector<TimePoint>& s, std::vector<TimePoint>& t) -> asio::awaitable<void> {
        for (;;) {
            // tick() returns the time the tick was due, while now() tells when it was delivered:
            // the tick due at 40 is delivered at 120.
            s.push_back(co_await i.tick());
            t.push_back(MonotonicClock::now());
        }
    }(interval, scheduled, ticks));
    settle();
    advance(20ms);   // tick at 20
    advance(100ms);  // now 120: 40, 60, 80, 100 and 120 all complete at once
    EXPECT_EQ(scheduled, (std::vector<TimePoint>{TimePoint{20ms}, TimePoint{40ms}, TimePoint{60ms}, TimePoint{80ms},
                                                 TimePoint{100ms}, TimePoint{120ms}}));
    EXPECT_EQ(ticks.back(), TimePoint{120ms});
    EXPECT_EQ(interval.next_tick(), TimePoint{140ms});
    advance(19ms);
    EXPECT_EQ(scheduled.size(), 6u);
    advance(1ms);  // 140: on the grid again
    EXPECT_EQ(scheduled.size(), 7u);
    task.abort();
    settle();
}

TEST_F(IntervalTest, ResetRestartsFromNow) {
    Interval interval(executor(), 20ms);
    advance(7ms);
    // The pending tick at 20 ms is replaced by one a full period from now: 7 + 20 = 27.
    interval.reset();
    EXPECT_EQ(interval.next_tick(), TimePoint{27ms});
}

}  // namespace
}  // namespace vyn::runtime
