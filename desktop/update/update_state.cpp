#include "desktop/update/update_state.hpp"

#include <utility>

namespace vyn::desktop::update {
namespace {

// The inner locks are leaves of the host's lock order and hold nothing a failed
// holder could have left half-changed: each store is one assignment. Each take is
// ranked, so holding two of them at once (or one under the engine mutex) is reported.
template <class T>
auto take_even_if_poisoned(runtime::PoisonMutex<T>& mutex, std::string_view name) {
    LockRankToken token(LockRank::call_table, name);
    auto guard = mutex.lock();
    using Guard = typename runtime::PoisonMutex<T>::Guard;
    if (guard) return RankedGuard<Guard>(std::move(token), std::move(*guard));
    return RankedGuard<Guard>(std::move(token), std::move(guard.error()).into_guard());
}

}  // namespace

std::expected<AutomaticUpdateGuard, std::string> lock_automatic_update(UpdateState& update) {
    LockRankToken token(LockRank::automatic_update, "automatic_update_lock");
    auto guard = update.automatic_update_lock.lock();
    if (!guard) return std::unexpected(std::string(kAutomaticUpdateLockPoisoned));
    return AutomaticUpdateGuard(std::move(token), std::move(*guard));
}

AutomaticUpdateGuard lock_automatic_update_even_if_poisoned(UpdateState& update) {
    LockRankToken token(LockRank::automatic_update, "automatic_update_lock");
    return AutomaticUpdateGuard(std::move(token), update.automatic_update_lock.lock_even_if_poisoned());
}

std::optional<AutomaticUpdateGuard> try_lock_automatic_update(UpdateState& update) {
    auto guard = update.automatic_update_lock.try_lock();
    if (!guard) return std::nullopt;
    LockRankToken token(LockRank::automatic_update, "automatic_update_lock");
    return AutomaticUpdateGuard(std::move(token), std::move(*guard));
}

std::optional<UpdateRelease> pending_update_copy(UpdateState& update) {
    return *take_even_if_poisoned(update.pending_update, "pending_update");
}

std::optional<std::filesystem::path> downloaded_package_copy(UpdateState& update) {
    return *take_even_if_poisoned(update.downloaded_package, "downloaded_package");
}

void set_pending_update(UpdateState& update, std::optional<UpdateRelease> release) {
    *take_even_if_poisoned(update.pending_update, "pending_update") = std::move(release);
}

void set_downloaded_package(UpdateState& update, std::optional<std::filesystem::path> path) {
    *take_even_if_poisoned(update.downloaded_package, "downloaded_package") = std::move(path);
}

void set_call_busy_flag(UpdateState& update, bool busy) {
    bool previous = update.call_busy.exchange(busy);
    if (!busy && !previous) return;
    touch_busy_changed_at(update);
}

void set_call_busy_flag(const Host& host, bool busy) { set_call_busy_flag(update_state(host), busy); }

runtime::MonotonicClock::time_point busy_changed_at(UpdateState& update) {
    return *take_even_if_poisoned(update.busy_changed_at, "busy_changed_at");
}

void touch_busy_changed_at(UpdateState& update) {
    *take_even_if_poisoned(update.busy_changed_at, "busy_changed_at") = runtime::MonotonicClock::now();
}

UpdateState& update_state(const Host& host) { return required(host.update, "UpdateState"); }

}  // namespace vyn::desktop::update
