#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vyn::runtime {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// The lock was taken, but an earlier holder failed inside by an exception, so the
// value may be half-changed. Carries the guard: into_guard() uses the lock all the
// same (for callers whose rules say so); dropping the error releases it.
template <class Guard>
class PoisonError {
  public:
    explicit PoisonError(Guard guard) : guard_(std::move(guard)) {}
    std::string message() const { return std::string(kPoisonedLockText); }
    Guard into_guard() && { return std::move(guard_); }

  private:
    Guard guard_;
};

// A blocking mutex owning a T. When an exception leaves a critical section (the
// guard is destroyed during unwinding, or with_lock's callable throws) the mutex is
// poisoned for good: every later lock() returns PoisonError. Ordinary errors are
// values and never poison.
template <class T = std::monostate>
class PoisonMutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                exceptions_at_lock_ = other.exceptions_at_lock_;
            }
            return *this;
        }
        ~Guard() { release(); }

        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

      private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex* owner)
            : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

        void release() noexcept {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

        PoisonMutex* owner_;
        int exceptions_at_lock_;
    };

    using LockResult = std::expected<Guard, PoisonError<Guard>>;

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    LockResult lock() {
        mutex_.lock();
        Guard guard(this);
        if (poisoned_) return std::unexpected(PoisonError<Guard>(std::move(guard)));
        return guard;
    }

    // lock() when the mutex is free at once; none, without waiting, when another
    // thread holds it.
    std::optional<LockResult> try_lock() {
        if (!mutex_.try_lock()) return std::nullopt;
        Guard guard(this);
        if (poisoned_) return LockResult(std::unexpected(PoisonError<Guard>(std::move(guard))));
        return LockResult(std::move(guard));
    }

    // Runs fn(T&) under the lock. If fn throws, poisons and rethrows.
    template <class F>
    auto with_lock(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, PoisonError<Guard>> {
        auto guard = lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            std::invoke(std::forward<F>(fn), **guard);
            return {};
        } else {
            return std::invoke(std::forward<F>(fn), **guard);
        }
    }

    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

}  // namespace vyn::runtime
