#pragma once

// How a captured frame wakes the send task. The task sleeps on one timer per tick, armed
// once for the latest instant it may wait; while it waits for a frame, the first frame
// queued cuts that sleep short. A frame queued while the task sleeps toward the instant
// a frame may leave, or while it is busy, wakes nobody: the task finds it when it looks.
// One thread switch a frame, and none for a timer raced against it.

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/clock.hpp"

namespace vyn::media {

class FrameWake {
 public:
  // The send task's side, on the task's executor. `timer` is the one it sleeps on, used
  // on `executor` only; the wake holds it weakly.
  void attach(const asio::any_io_executor& executor, const std::shared_ptr<runtime::Timer>& timer);
  void detach();
  // The next frame queued cancels the timer's wait (once); before the task looks at the
  // queue again, so a frame queued in between is never missed.
  void want_frame() noexcept { wanted_.store(true); }
  // The task woke for its timer or found a frame itself: frames queued from now wake nobody.
  void unwant() noexcept { wanted_.store(false); }
  // Times the task resumed from its sleep, for its timer or for a frame.
  void count_wake() noexcept { wakes_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t wakes() const noexcept { return wakes_.load(std::memory_order_relaxed); }

  // Any thread: a frame went into the capture queue.
  void frame_queued();
  // Any thread: cuts the task's sleep short whatever it waits for (the queue closed).
  void wake();

 private:
  struct Target {
    asio::any_io_executor executor;
    std::weak_ptr<runtime::Timer> timer;
  };
  std::atomic<bool> wanted_{false};
  std::atomic<std::uint64_t> wakes_{0};
  std::mutex mutex_;
  std::optional<Target> target_;
};

}  // namespace vyn::media
