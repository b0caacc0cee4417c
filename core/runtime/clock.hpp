#pragma once

#include <asio/basic_waitable_timer.hpp>
#include <asio/io_context.hpp>
#include <asio/wait_traits.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <ratio>
#include <type_traits>
#include <vector>

namespace vyn::runtime {

// The clock every timer and time rule of the system reads. Its static now() goes
// through current_clock(), so a test can install a ManualClock and move time.
struct MonotonicClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual MonotonicClock::time_point now() const noexcept = 0;
    virtual WallTime wall_now() const noexcept = 0;
};

// steady_clock and system_clock.
class SystemClock final : public Clock {
  public:
    MonotonicClock::time_point now() const noexcept override;
    WallTime wall_now() const noexcept override;
};

// Time that moves only when a test says so. advance() wakes every io_context that
// runs timers (attached here or registered by a Runtime), so due timers fire.
// Thread-safe.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(MonotonicClock::time_point start = MonotonicClock::time_point{},
                         WallTime wall_start = WallTime{std::chrono::seconds{1'700'000'000}});
    MonotonicClock::time_point now() const noexcept override;
    WallTime wall_now() const noexcept override;

    // Moves both the monotonic and the wall time forward by d (d >= 0).
    void advance(MonotonicClock::duration d);
    // Sets the wall time only; the monotonic time never jumps.
    void set_wall(WallTime t);

    // For a bare io_context a test runs by hand; Runtime contexts are woken anyway.
    void attach(asio::io_context& ctx);
    void detach(asio::io_context& ctx);

  private:
    mutable std::mutex mutex_;
    MonotonicClock::time_point now_;
    WallTime wall_;
    std::vector<asio::io_context*> attached_;
};

// The installed clock; a SystemClock unless a ScopedClock is alive.
Clock& current_clock() noexcept;

// Installs a clock for its lifetime (a test's), restoring the previous one after.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock) noexcept;
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* previous_;
};

// Every io_context registered here is woken when a ManualClock moves. RAII.
class ClockWakeRegistration {
  public:
    explicit ClockWakeRegistration(asio::io_context& ctx);
    ~ClockWakeRegistration();
    ClockWakeRegistration(const ClockWakeRegistration&) = delete;
    ClockWakeRegistration& operator=(const ClockWakeRegistration&) = delete;

  private:
    asio::io_context& ctx_;
};

// from + d without overflow: saturates at time_point::max() (so "no bound" waits
// for ever) and at time_point::min(). Works for any duration type, including
// unsigned millisecond counts as large as 2^64-1.
template <class Rep, class Period>
MonotonicClock::time_point deadline_after(MonotonicClock::time_point from,
                                          std::chrono::duration<Rep, Period> d) noexcept;

// now() + d, saturating. Every "now + timeout" goes through this.
template <class Rep, class Period>
MonotonicClock::time_point deadline_after(std::chrono::duration<Rep, Period> d) noexcept {
    return deadline_after(MonotonicClock::now(), d);
}

using Timer = asio::basic_waitable_timer<MonotonicClock>;

// ---------------------------------------------------------------------------

template <class Rep, class Period>
MonotonicClock::time_point deadline_after(MonotonicClock::time_point from,
                                          std::chrono::duration<Rep, Period> d) noexcept {
    using Ns = MonotonicClock::duration;
    constexpr auto max = MonotonicClock::time_point::max();
    constexpr auto min = MonotonicClock::time_point::min();
    // Compare in long double nanoseconds (64-bit mantissa on x86, exact for the
    // range that matters) before any integer arithmetic can overflow.
    const long double want = static_cast<long double>(d.count()) * Period::num * 1e9L / Period::den;
    const long double at = static_cast<long double>(from.time_since_epoch().count());
    const long double room_up = static_cast<long double>(max.time_since_epoch().count()) - at;
    if (want >= room_up) return max;
    if (want < 0) {
        const long double room_down = static_cast<long double>(min.time_since_epoch().count()) - at;
        if (want <= room_down) return min;
    }
    return from + std::chrono::duration_cast<Ns>(d);
}

}  // namespace vyn::runtime
