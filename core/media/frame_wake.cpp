#include "core/media/frame_wake.hpp"

#include <asio/post.hpp>

namespace vyn::media {

void FrameWake::attach(const asio::any_io_executor& executor, const std::shared_ptr<runtime::Timer>& timer) {
  const std::lock_guard lock(mutex_);
  target_ = Target{executor, timer};
}

void FrameWake::detach() {
  wanted_.store(false);
  const std::lock_guard lock(mutex_);
  target_.reset();
}

void FrameWake::frame_queued() {
  if (wanted_.exchange(false)) {
    wake();
  }
}

void FrameWake::wake() {
  const std::lock_guard lock(mutex_);
  if (!target_) {
    return;
  }
  // The timer is the task's: only its executor may touch it. A cancel that finds no wait
  // (the task woke for its timer meanwhile) does nothing.
  asio::post(target_->executor, [timer = target_->timer] {
    if (const auto held = timer.lock()) {
      held->cancel();
    }
  });
}

}  // namespace vyn::media
