/*
 * Supplies the time that timers read and makes moves of a manual clock take effect on them. The
 * static now() asks the installed clock, or a SystemClock when none is installed.
 * ManualClock::advance() first moves its times under its own mutex, then starts an already due
 * timer on each registered or attached context, so pending waits are checked against the new time.
 * ScopedClock swaps the global pointer, and ClockWakeRegistration keeps the shared registry
 * current.
 */
#include "core/runtime/clock.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace vyn::runtime {
namespace {

SystemClock& system_clock_instance() {
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*> installed_clock{nullptr};

// Contexts woken when a manual clock moves. Runtimes register here.
struct WakeRegistry {
    std::mutex mutex;
    std::vector<asio::io_context*> contexts;
};

WakeRegistry& wake_registry() {
    static WakeRegistry registry;
    return registry;
}

// The reactor arms its kernel timer from the earliest expiry as seen at the time of
// arming, so a clock move alone goes unnoticed. Scheduling a timer that is already
// due makes it re-arm at once and, on the expiry, collect every timer now due.
void wake(asio::io_context& ctx) {
    // The handler's copy of the pointer keeps the timer alive after this function returns;
    // destroying it earlier would cancel the wait.
    auto timer = std::make_shared<Timer>(ctx, MonotonicClock::time_point::min());
    timer->async_wait([timer](asio::error_code) {});
}

}  // namespace

MonotonicClock::time_point MonotonicClock::now() noexcept { return current_clock().now(); }

MonotonicClock::time_point SystemClock::now() const noexcept {
    return MonotonicClock::time_point{std::chrono::duration_cast<MonotonicClock::duration>(
        std::chrono::steady_clock::now().time_since_epoch())};
}

WallTime SystemClock::wall_now() const noexcept { return std::chrono::system_clock::now(); }

ManualClock::ManualClock(MonotonicClock::time_point start, WallTime wall_start)
    : now_(start), wall_(wall_start) {}

MonotonicClock::time_point ManualClock::now() const noexcept {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime ManualClock::wall_now() const noexcept {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(MonotonicClock::duration d) {
    std::vector<asio::io_context*> to_wake;
    {
        std::lock_guard lock(mutex_);
        // A negative d counts as zero, so -5 ms moves neither time, and the monotonic sum
        // saturates instead of overflowing.
        now_ = deadline_after(now_, std::max(d, MonotonicClock::duration::zero()));
        wall_ += std::chrono::duration_cast<WallTime::duration>(
            std::max(d, MonotonicClock::duration::zero()));
        to_wake = attached_;
    }
    {
        auto& registry = wake_registry();
        // Held while waking, so a registration's destructor blocks until its context is no longer
        // used here. Contexts also in to_wake are skipped and get their one wake below.
        std::lock_guard lock(registry.mutex);
        for (auto* ctx : registry.contexts) {
            if (std::find(to_wake.begin(), to_wake.end(), ctx) == to_wake.end()) wake(*ctx);
        }
    }
    for (auto* ctx : to_wake) wake(*ctx);
}

void ManualClock::set_wall(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

void ManualClock::attach(asio::io_context& ctx) {
    std::lock_guard lock(mutex_);
    if (std::find(attached_.begin(), attached_.end(), &ctx) == attached_.end())
        attached_.push_back(&ctx);
}

void ManualClock::detach(asio::io_context& ctx) {
    std::lock_guard lock(mutex_);
    std::erase(attached_, &ctx);
}

Clock& current_clock() noexcept {
    Clock* clock = installed_clock.load(std::memory_order_acquire);
    return clock ? *clock : system_clock_instance();
}

// Scopes must end in reverse order: with A then B installed, B's end restores A, and A's end
// restores what came before.
ScopedClock::ScopedClock(Clock& clock) noexcept
    : previous_(installed_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { installed_clock.store(previous_, std::memory_order_release); }

ClockWakeRegistration::ClockWakeRegistration(asio::io_context& ctx) : ctx_(ctx) {
    auto& registry = wake_registry();
    std::lock_guard lock(registry.mutex);
    registry.contexts.push_back(&ctx_);
}

ClockWakeRegistration::~ClockWakeRegistration() {
    auto& registry = wake_registry();
    std::lock_guard lock(registry.mutex);
    // Removes one entry only, as a context registered twice still has another live registration.
    auto it = std::find(registry.contexts.begin(), registry.contexts.end(), &ctx_);
    if (it != registry.contexts.end()) registry.contexts.erase(it);
}

}  // namespace vyn::runtime
