#pragma once

// One listing at a time for a listing command: a caller waits at most `wait` for a
// fresh listing on a thread of its own, answers "pending" (none) otherwise, and a
// result that arrives after its caller left is parked for the next caller. A listing
// thread that cannot be created fails its caller and leaves no listing in flight.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/audio/thread_factory.hpp"

namespace vyn::audio {

inline constexpr std::chrono::milliseconds kListingWait{1500};

template <class Result>
class ListingCache {
  public:
    explicit ListingCache(ThreadFactory start_thread = start_system_thread) : start_thread_(std::move(start_thread)) {}

    // The result, or none (pending), or why no listing thread could start. `list` runs
    // on a thread left to end on its own.
    std::expected<std::optional<Result>, std::string> run(std::function<Result()> list,
                                                          std::chrono::milliseconds wait = kListingWait) {
        {
            const std::lock_guard lock(shared_->unclaimed_mutex);
            if (shared_->unclaimed) return std::exchange(shared_->unclaimed, std::nullopt);
        }
        if (shared_->in_flight.exchange(true)) return std::nullopt;
        auto reply = std::make_shared<Reply>();
        auto thread = start_thread_("", [shared = shared_, reply, list = std::move(list)] {
            Result result = list();
            {
                std::unique_lock lock(reply->mutex);
                if (reply->closed) {
                    lock.unlock();
                    const std::lock_guard parked(shared->unclaimed_mutex);
                    shared->unclaimed = std::move(result);
                    shared->in_flight = false;
                } else {
                    // Cleared before the caller sees its result, so a call made right after
                    // that result starts a listing of its own instead of answering "pending".
                    shared->in_flight = false;
                    reply->value = std::move(result);
                    reply->ready.notify_all();
                }
            }
        });
        if (!thread) {
            shared_->in_flight = false;
            return std::unexpected(thread.error());
        }
        std::unique_lock lock(reply->mutex);
        reply->ready.wait_for(lock, wait, [&] { return reply->value.has_value(); });
        reply->closed = true;  // a later result is parked instead
        return std::exchange(reply->value, std::nullopt);
    }

    bool in_flight() const { return shared_->in_flight.load(); }

  private:
    struct Shared {
        std::atomic<bool> in_flight{false};
        std::mutex unclaimed_mutex;
        std::optional<Result> unclaimed;
    };
    // The one-shot reply channel between a caller and its listing thread.
    struct Reply {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Result> value;
        bool closed = false;
    };
    ThreadFactory start_thread_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vyn::audio
