#include "core/media/playout_queue.hpp"

#include <algorithm>
#include <chrono>

namespace vyn::media {

PlayoutQueue::PlayoutQueue(std::uint32_t target_ms) : target_depth_(std::max<std::size_t>(target_ms / 20, 1)) {
  ring_.resize(4 * target_depth_ + 1);
}

void PlayoutQueue::push(std::span<const float> frame, Instant now) {
  const std::lock_guard lock(mutex_);
  if (last_push_) {
    const auto elapsed = now - *last_push_;
    const float interval =
        elapsed.count() < 0 ? 0.0f : std::chrono::duration<float, std::milli>(elapsed).count();
    average_push_interval_ms_ = 0.2f * interval + 0.8f * average_push_interval_ms_;
  }
  if (count_ > 4 * target_depth_) {
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  Frame& slot = ring_[(head_ + count_) % ring_.size()];
  slot.length = std::min(frame.size(), playout_frame_samples);
  std::copy_n(frame.begin(), slot.length, slot.samples.begin());
  ++count_;
  last_push_ = now;
}

void PlayoutQueue::take(std::span<float, playout_frame_samples> out, bool session_held, Instant now) {
  const std::lock_guard lock(mutex_);
  if (count_ < target_depth_) {
    std::ranges::fill(out, 0.0f);
    if (!session_held && primed_) {
      const bool recent = last_underrun_ && (now < *last_underrun_ || now - *last_underrun_ < std::chrono::milliseconds(15));
      if (!recent) {
        ++underruns_;
        last_underrun_ = now;
      }
    }
    return;
  }
  primed_ = true;
  const Frame& slot = ring_[head_];
  std::copy_n(slot.samples.begin(), slot.length, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(slot.length), out.end(), 0.0f);
  head_ = (head_ + 1) % ring_.size();
  --count_;
}

void PlayoutQueue::clear() {
  const std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
  primed_ = false;
  last_push_.reset();
}

std::size_t PlayoutQueue::size() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t PlayoutQueue::underruns() const {
  const std::lock_guard lock(mutex_);
  return underruns_;
}

float PlayoutQueue::average_push_interval_ms() const {
  const std::lock_guard lock(mutex_);
  return average_push_interval_ms_;
}

}  // namespace vyn::media
