/*
 * Tracks per thread which ranked host locks are held and checks each new take against them. A
 * LockRankToken made before its mutex is locked, as lock_handled_calls does, reports a reversal
 * before the thread can block. Its release removes the matching entry. The observer is shared by
 * all threads behind its own mutex.
 */
#include "desktop/host_state/lock_order.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/lock_order.hpp"

namespace vyn::desktop {
namespace {

// Each take is also noted in the process's held-lock record (runtime/lock_order.hpp),
// where the fake audio backend reads the locks its caller held.

struct HeldLock {
    LockRank rank;
    std::string_view name;
};
// Per thread, so a token must be released on the thread that made it.
thread_local std::vector<HeldLock> held_locks;

std::mutex observer_mutex;
LockOrderObserver observer;  // guarded by observer_mutex

// Whether taking `taken` while `held` is held keeps the order.
bool allowed(LockRank held, LockRank taken) {
    if (held == LockRank::inbound || taken == LockRank::inbound) return false;
    if (taken == LockRank::call_table) return held == LockRank::automatic_update || held == LockRank::configured_account;
    if (held == LockRank::call_table) return false;
    // Strictly less, so a second lock of the same rank is a reversal too. Holding engine (2) while
    // taking configured_account (1) fails; the other way round passes.
    return static_cast<int>(held) < static_cast<int>(taken);
}

// The observer runs with observer_mutex held, so it must not install another observer.
void report(std::string_view held, std::string_view taken) {
    std::lock_guard lock(observer_mutex);
    if (observer) observer(fmt::format("{} held while taking {}", held, taken));
}

}  // namespace

LockRankToken::LockRankToken(LockRank rank, std::string_view name) : rank_(rank), name_(name) {
    for (const HeldLock& held : held_locks) {
        if (!allowed(held.rank, rank)) report(held.name, name);
    }
    held_locks.push_back({rank, name});
    runtime::note_lock_taken(name);
}

LockRankToken& LockRankToken::operator=(LockRankToken&& other) noexcept {
    if (this != &other) {
        release();
        rank_ = other.rank_;
        name_ = other.name_;
        live_ = std::exchange(other.live_, false);
    }
    return *this;
}

LockRankToken::~LockRankToken() { release(); }

void LockRankToken::release() noexcept {
    if (!live_) return;
    live_ = false;
    // Searches from the newest entry, so tokens may be released out of order. The base() of the
    // next reverse iterator is the forward position of the match.
    auto found = std::find_if(held_locks.rbegin(), held_locks.rend(),
                              [&](const HeldLock& held) { return held.rank == rank_ && held.name == name_; });
    if (found != held_locks.rend()) held_locks.erase(std::next(found).base());
    runtime::note_lock_released(name_);
}

std::vector<std::string_view> held_host_locks() {
    std::vector<std::string_view> names;
    for (const HeldLock& held : held_locks) names.push_back(held.name);
    return names;
}

LockOrderObserver set_lock_order_observer(LockOrderObserver next) {
    std::lock_guard lock(observer_mutex);
    return std::exchange(observer, std::move(next));
}

}  // namespace vyn::desktop
