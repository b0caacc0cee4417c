#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::desktop {

// The host's locks and the one order they are taken in:
//   automatic-update lock → configured_account → EngineState's engine mutex
// (the engine's own locks follow inside the core). The leaves of rank call_table (the
// per-call tables pending_audio_calls, attended_pairs, failed_audio_calls, and the inner
// locks of UpdateState) are taken one at a time and never while the engine mutex is
// held; InboundState's lock is always taken alone.
enum class LockRank { automatic_update, configured_account, engine, call_table, inbound };

// Notes that the calling thread takes (and later gives back) the named lock of this
// rank. Every take is checked against what the thread already holds; a reversal
// goes to the installed observer (tests install one that fails), else it is
// ignored. The name is a literal.
class LockRankToken {
  public:
    LockRankToken(LockRank rank, std::string_view name);
    LockRankToken(LockRankToken&& other) noexcept
        : rank_(other.rank_), name_(other.name_), live_(std::exchange(other.live_, false)) {}
    LockRankToken& operator=(LockRankToken&& other) noexcept;
    LockRankToken(const LockRankToken&) = delete;
    LockRankToken& operator=(const LockRankToken&) = delete;
    ~LockRankToken();

  private:
    void release() noexcept;
    LockRank rank_;
    std::string_view name_;
    bool live_ = true;
};

// A lock guard that also carries its rank; the lock is given back before the rank.
template <class Guard>
class RankedGuard {
  public:
    RankedGuard(LockRankToken token, Guard guard) : token_(std::move(token)), guard_(std::move(guard)) {}
    auto& operator*() const noexcept { return *guard_; }
    auto* operator->() const noexcept { return &*guard_; }

  private:
    LockRankToken token_;  // destroyed after guard_
    Guard guard_;
};

// The names of the host locks the calling thread holds, oldest first.
std::vector<std::string_view> held_host_locks();

// Receives "<held> held while taking <taken>" for every reversal on any thread.
using LockOrderObserver = std::function<void(std::string_view)>;
// Installs the observer (empty: none); returns the previous one.
LockOrderObserver set_lock_order_observer(LockOrderObserver observer);

}  // namespace vyn::desktop
