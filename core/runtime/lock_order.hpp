#pragma once

// Lock bookkeeping for debug and test builds: each thread's held named locks, and
// every "A held while B taken" pair seen in the process, so that a pair seen both
// ways is caught as soon as it happens rather than when it deadlocks.
//
// Compiled in when VYN_LOCK_ORDER is defined (debug builds and builds with tests);
// otherwise OrderedMutex is a plain mutex and the queries answer empty.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::runtime {

// A lock taken while another was held, in the opposite order of an earlier pair.
struct LockReversal {
    std::string held;   // the lock held at the time
    std::string taken;  // the lock being taken
};

// Whether this build records locks.
bool lock_order_recorded() noexcept;

// Called by named locks; no-ops unless recorded.
void note_lock_taken(std::string_view name);
void note_lock_released(std::string_view name);

// The calling thread's held named locks, oldest first.
std::vector<std::string> held_lock_names();
bool holds_lock(std::string_view name);

// Every reversal seen since the last clear (tests read and clear them).
std::vector<LockReversal> lock_reversals();
void clear_lock_order();

// Called on each reversal as it happens (after it is recorded); none by default.
void set_lock_reversal_handler(std::function<void(const LockReversal&)> handler);

// A mutex that reports itself to the recorder under a fixed name. Meets Lockable,
// so std::lock_guard, std::unique_lock and std::scoped_lock take it.
template <class Mutex = std::mutex>
class OrderedMutex {
  public:
    explicit OrderedMutex(std::string_view name) : name_(name) {}
    OrderedMutex(const OrderedMutex&) = delete;
    OrderedMutex& operator=(const OrderedMutex&) = delete;

    void lock() {
        mutex_.lock();
        note_lock_taken(name_);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        note_lock_taken(name_);
        return true;
    }
    void unlock() {
        note_lock_released(name_);
        mutex_.unlock();
    }
    std::string_view name() const noexcept { return name_; }

  private:
    Mutex mutex_;
    std::string_view name_;  // a literal: names outlive every lock
};

// Marks a region in which the calling thread holds a lock the recorder cannot see
// (say, one inside another library's type), for the region's lifetime.
class HeldLockMark {
  public:
    explicit HeldLockMark(std::string_view name) : name_(name) { note_lock_taken(name_); }
    ~HeldLockMark() { note_lock_released(name_); }
    HeldLockMark(const HeldLockMark&) = delete;
    HeldLockMark& operator=(const HeldLockMark&) = delete;

  private:
    std::string_view name_;
};

}  // namespace vyn::runtime
