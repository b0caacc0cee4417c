/*
 * Checks the deadline arithmetic, the replaceable clock and the timers that depend on it.
 * ScopedClock makes a ManualClock the one that MonotonicClock::now() and deadline_after() read, so
 * a test decides when time moves. The timer tests then show that such a move reaches waiting
 * timers, both on a loop polled by the test thread and on workers asleep in their own context.
 */
#include "core/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <future>
#include <limits>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "tests/runtime/manual_loop.hpp"

namespace vyn::runtime {
namespace {

using namespace std::chrono_literals;
using TimePoint = MonotonicClock::time_point;
using Ns = MonotonicClock::duration;

constexpr TimePoint kMax = TimePoint::max();
constexpr TimePoint kMin = TimePoint::min();

TEST(DeadlineAfter, SaturatesInsteadOfOverflowing) {
    using U64Ms = std::chrono::duration<std::uint64_t, std::milli>;
    const TimePoint t0{1h};
    struct Case {
        const char* name;
        TimePoint from;
        // A function for each case, because the durations differ in type (double seconds, unsigned
        // milliseconds, hours) and the table needs one common type.
        TimePoint (*compute)(TimePoint);
        TimePoint expected;
    };
    // Results stop at the ends of the range instead of wrapping: kMax - 1h plus 2h gives kMax.
    // Saturation must not come too early either: from -5h, adding the longest duration still fits
    // and gives exactly kMax - 5h.
    const Case cases[] = {
        {"ordinary", t0, [](TimePoint f) { return deadline_after(f, 1500ms); }, t0 + 1500ms},
        {"zero", t0, [](TimePoint f) { return deadline_after(f, 0ms); }, t0},
        {"fractional seconds", t0,
         [](TimePoint f) { return deadline_after(f, std::chrono::duration<double>(1.5)); },
         t0 + 1500ms},
        {"huge double", t0,
         [](TimePoint f) { return deadline_after(f, std::chrono::duration<double>(1e300)); }, kMax},
        {"u64 max ms", t0,
         [](TimePoint f) {
             // The largest unsigned 64-bit millisecond count does not fit the clock's own
             // duration, so converting it before checking the range would overflow.
             return deadline_after(f, U64Ms{std::numeric_limits<std::uint64_t>::max()});
         },
         kMax},
        {"i64 max ms", t0,
         [](TimePoint f) { return deadline_after(f, std::chrono::milliseconds::max()); }, kMax},
        {"i64 max ns", t0, [](TimePoint f) { return deadline_after(f, Ns::max()); }, kMax},
        {"just fits", TimePoint{}, [](TimePoint f) { return deadline_after(f, Ns::max() - Ns{1}); },
         kMax - Ns{1}},
        {"hours past the end", kMax - 1h, [](TimePoint f) { return deadline_after(f, 2h); }, kMax},
        {"from max", kMax, [](TimePoint f) { return deadline_after(f, 1ns); }, kMax},
        {"negative", t0, [](TimePoint f) { return deadline_after(f, -30min); }, t0 - 30min},
        {"negative past the start", kMin + 1h, [](TimePoint f) { return deadline_after(f, -2h); },
         kMin},
        {"i64 min ms", t0,
         [](TimePoint f) { return deadline_after(f, std::chrono::milliseconds::min()); }, kMin},
        {"negative from", TimePoint{-5h}, [](TimePoint f) { return deadline_after(f, Ns::max()); },
         kMax - 5h},
    };
    for (const auto& c : cases) {
        // Comparing raw counts makes a failure print plain integers.
        EXPECT_EQ(c.compute(c.from).time_since_epoch().count(),
                  c.expected.time_since_epoch().count())
            << c.name;
    }
}

TEST(DeadlineAfter, ReadsTheInstalledClock) {
    ManualClock clock(TimePoint{10s});
    ScopedClock installed(clock);
    EXPECT_EQ(deadline_after(250ms), TimePoint{10s + 250ms});
    clock.advance(1s);
    EXPECT_EQ(deadline_after(250ms), TimePoint{11s + 250ms});
}

TEST(ManualClockTest, MovesMonotonicAndWallTimeTogether) {
    const WallTime wall{std::chrono::seconds{1'000'000}};
    ManualClock clock(TimePoint{5s}, wall);
    clock.advance(2s);
    EXPECT_EQ(clock.now(), TimePoint{7s});
    EXPECT_EQ(clock.wall_now(), wall + 2s);
    clock.set_wall(wall - 1h);  // the wall clock may jump back; monotonic time never does
    EXPECT_EQ(clock.now(), TimePoint{7s});
    EXPECT_EQ(clock.wall_now(), wall - 1h);
}

TEST(ScopedClockTest, InstallsAndRestoresNested) {
    // Kept as a reference so that the last check compares addresses: the same clock object must be
    // back, not just one with a similar reading.
    Clock& system = current_clock();
    ManualClock outer(TimePoint{1s});
    ManualClock inner(TimePoint{2s});
    {
        ScopedClock a(outer);
        EXPECT_EQ(MonotonicClock::now(), TimePoint{1s});
        {
            ScopedClock b(inner);
            EXPECT_EQ(MonotonicClock::now(), TimePoint{2s});
        }
        // The inner scope puts back the clock that was current when it was built, which is outer
        // and not the system clock.
        EXPECT_EQ(MonotonicClock::now(), TimePoint{1s});
    }
    EXPECT_EQ(&current_clock(), &system);
}

using ManualTimer = testing::ManualLoop;

TEST_F(ManualTimer, FiresOnlyWhenTheClockReachesItsExpiry) {
    Timer timer(ctx, deadline_after(10s));
    bool fired = false;
    // A cancelled wait also calls its handler, but with an error code, so !ec counts a real expiry
    // alone.
    timer.async_wait([&](asio::error_code ec) { fired = !ec; });
    settle();
    EXPECT_FALSE(fired);
    advance(9s);
    EXPECT_FALSE(fired);
    advance(1s);
    EXPECT_TRUE(fired);
}

// Workers blocked in the reactor must notice a clock move without anything else
// happening on their context: advance() alone has to wake them.
TEST(ManualClockRuntime, AdvanceWakesWorkersBlockedOnATimer) {
    // Locals are destroyed in reverse order, so the clock and its installation outlive the runtime
    // and the timer that depend on them.
    ManualClock clock;
    ScopedClock installed(clock);
    Runtime rt(2, "clock-test");
    std::promise<void> fired;
    auto done = fired.get_future();
    Timer timer(rt.context(), deadline_after(1h));
    timer.async_wait([&](asio::error_code ec) {
        if (!ec) fired.set_value();
    });
    clock.advance(59min);
    // A zero wait just polls the future: with 59 of the 60 minutes gone, the handler must not have
    // fired.
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    clock.advance(1min);
    // A real bound only in case the wake-up is broken; returns as soon as it fires.
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vyn::runtime
