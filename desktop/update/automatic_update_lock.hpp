#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vyn::desktop::update {

// The lock that keeps an installation apart from the account and call work of the
// host. Like the other host locks it is marked failed for good when a holder leaves
// by an exception; unlike them the automatic update only ever tries it, so it also
// offers a try that never waits.
class AutomaticUpdateLock {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

      private:
        friend class AutomaticUpdateLock;
        explicit Guard(AutomaticUpdateLock* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
        AutomaticUpdateLock* owner_;
        int exceptions_at_lock_;
    };

    // Waits; none when an earlier holder failed (the lock is given back at once).
    std::optional<Guard> lock() {
        mutex_.lock();
        Guard guard(this);
        if (poisoned_) return std::nullopt;
        return guard;
    }
    // Waits and ignores an earlier holder's failure.
    Guard lock_even_if_poisoned() {
        mutex_.lock();
        return Guard(this);
    }
    // One try: none when it is held elsewhere or failed.
    std::optional<Guard> try_lock() {
        if (!mutex_.try_lock()) return std::nullopt;
        Guard guard(this);
        if (poisoned_) return std::nullopt;
        return guard;
    }

    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace vyn::desktop::update
