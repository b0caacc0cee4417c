#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/clock.hpp"
#include "core/runtime/poison_mutex.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/update/automatic_update_lock.hpp"
#include "desktop/update/update_release.hpp"

namespace vyn::desktop::update {

inline constexpr std::string_view kAutomaticUpdateLockPoisoned = "automatic-update-lock-poisoned";

// All update work's one record.
//
// Lock order: `automatic_update_lock` first, taken before any other lock of the
// host; then at most one of the inner locks (`pending_update`, `downloaded_package`,
// `busy_changed_at`) at a time, each released before the next is taken and never
// held across engine work. The automatic-update lock guards no data: it keeps an
// installation apart from every account or call operation of the host. The inner
// locks tolerate a failed holder: the next one uses the value as it is.
struct UpdateState {
    AutomaticUpdateLock automatic_update_lock;
    // The release the last check offered.
    runtime::PoisonMutex<std::optional<UpdateRelease>> pending_update;
    // The verified package file of `pending_update`.
    runtime::PoisonMutex<std::optional<std::filesystem::path>> downloaded_package;
    // The user is in a call, as the front end or the tray reported it; read without
    // a lock.
    std::atomic<bool> call_busy{false};
    // The last change of `call_busy` (start-up until the first report); the idle time
    // of the automatic update counts from here.
    runtime::PoisonMutex<runtime::MonotonicClock::time_point> busy_changed_at{runtime::MonotonicClock::now()};
};

using AutomaticUpdateGuard = RankedGuard<AutomaticUpdateLock::Guard>;

// Takes the automatic-update lock, waiting; a poisoned one is released at once and
// answers "automatic-update-lock-poisoned".
std::expected<AutomaticUpdateGuard, std::string> lock_automatic_update(UpdateState& update);
// Takes it, waiting, and uses it even when an earlier holder failed.
AutomaticUpdateGuard lock_automatic_update_even_if_poisoned(UpdateState& update);
// One try without waiting: none when it is held elsewhere or poisoned.
std::optional<AutomaticUpdateGuard> try_lock_automatic_update(UpdateState& update);

// Copies of the inner members, each under its own lock.
std::optional<UpdateRelease> pending_update_copy(UpdateState& update);
std::optional<std::filesystem::path> downloaded_package_copy(UpdateState& update);
void set_pending_update(UpdateState& update, std::optional<UpdateRelease> release);
void set_downloaded_package(UpdateState& update, std::optional<std::filesystem::path> path);

// Swaps `busy` into the call-busy flag; unless the flag was and stays false, notes
// the moment of the change.
void set_call_busy_flag(UpdateState& update, bool busy);
void set_call_busy_flag(const Host& host, bool busy);

runtime::MonotonicClock::time_point busy_changed_at(UpdateState& update);
// Notes now as the last call activity.
void touch_busy_changed_at(UpdateState& update);

// The one UpdateState; start-up registers it before anything can ask.
UpdateState& update_state(const Host& host);

}  // namespace vyn::desktop::update
