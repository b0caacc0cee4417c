#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "core/runtime/clock.hpp"
#include "core/runtime/poison_mutex.hpp"
#include "desktop/app/app_handle.hpp"
#include "desktop/app/lock_order.hpp"

namespace vyn::desktop {

inline constexpr std::string_view kAutomaticUpdateLockPoisoned = "automatic-update-lock-poisoned";

// All update work's one record. The automatic-update lock guards no data: it keeps
// an installation apart from every account or call operation of the host, and is
// taken before any other lock of the host. The inner locks tolerate a failed holder.
struct UpdateState {
    runtime::PoisonMutex<> automatic_update_lock;
    // The user is in a call, as the front end or the tray reported it; read without
    // a lock.
    std::atomic<bool> call_busy{false};
    // The last change of `call_busy` (start-up until the first report).
    runtime::PoisonMutex<runtime::MonotonicClock::time_point> busy_changed_at{runtime::MonotonicClock::now()};
};

using AutomaticUpdateGuard = RankedGuard<runtime::PoisonMutex<>::Guard>;

// Takes the automatic-update lock, waiting; a poisoned one is released at once and
// answers "automatic-update-lock-poisoned".
std::expected<AutomaticUpdateGuard, std::string> lock_automatic_update(UpdateState& update);

// Swaps `busy` into the call-busy flag; unless the flag was and stays false, notes
// the moment of the change.
void set_call_busy_flag(UpdateState& update, bool busy);
void set_call_busy_flag(const AppHandle& app, bool busy);

runtime::MonotonicClock::time_point busy_changed_at(UpdateState& update);

// The one UpdateState; start-up registers it before anything can ask.
UpdateState& update_state(const AppHandle& app);

}  // namespace vyn::desktop
