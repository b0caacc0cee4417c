#pragma once

#include <mutex>
#include <utility>

namespace vyn::sip {

// A value behind its own short lock. The lock is never held across a wait: `with`
// runs plain code only.
template <class T>
struct Locked {
    mutable std::mutex mutex;
    T value{};

    Locked() = default;
    explicit Locked(T initial) : value(std::move(initial)) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex);
        return std::forward<F>(f)(value);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex);
        return std::forward<F>(f)(value);
    }
    T copy() const {
        std::lock_guard lock(mutex);
        return value;
    }
};

}  // namespace vyn::sip
