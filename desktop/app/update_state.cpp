/*
 * Keeps the call-busy flag with the time it last changed, and hands out the lock that holds
 * installations apart from other host work. The flag is atomic, while the time has its own mutex.
 */
#include "desktop/app/update_state.hpp"

#include <utility>

namespace vyn::desktop {
namespace {

// Takes the guard even after a holder failed, since a time point is still usable then.
auto take_even_if_poisoned(runtime::PoisonMutex<runtime::MonotonicClock::time_point>& mutex) {
    auto guard = mutex.lock();
    if (guard) return std::move(*guard);
    return std::move(guard.error()).into_guard();
}

}  // namespace

std::expected<AutomaticUpdateGuard, std::string> lock_automatic_update(UpdateState& update) {
    LockRankToken token(LockRank::automatic_update, "automatic_update_lock");
    auto guard = update.automatic_update_lock.lock();
    if (!guard) return std::unexpected(std::string(kAutomaticUpdateLockPoisoned));
    return AutomaticUpdateGuard(std::move(token), std::move(*guard));
}

void set_call_busy_flag(UpdateState& update, bool busy) {
    bool previous = update.call_busy.exchange(busy);
    // Only false after false leaves the time alone; a repeated true moves it forward.
    if (!busy && !previous) return;
    *take_even_if_poisoned(update.busy_changed_at) = runtime::MonotonicClock::now();
}

void set_call_busy_flag(const AppHandle& app, bool busy) { set_call_busy_flag(update_state(app), busy); }

runtime::MonotonicClock::time_point busy_changed_at(UpdateState& update) {
    return *take_even_if_poisoned(update.busy_changed_at);
}

UpdateState& update_state(const AppHandle& app) { return app.state<UpdateState>(); }

}  // namespace vyn::desktop
