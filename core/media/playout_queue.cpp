#include "core/media/playout_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vyn::media {

namespace {

// Below about -40 dBFS throughout: a frame whose loss no one hears.
bool quiet_frame(std::span<const float> samples) {
  return std::ranges::all_of(samples, [](float x) { return std::abs(x) < 0.01f; });
}

}  // namespace

// A take gives a frame out only with the target queued, so between takes a queue playing
// at its target holds one frame fewer: that, not the target, is the depth its input needs
// when it is even. Kept at the target, a single late packet (one silent take, then two
// frames at once) would leave a frame standing for the rest of the call.
PlayoutQueue::PlayoutQueue(std::uint32_t target_ms)
    : target_depth_(std::max<std::size_t>(target_ms / 20, 1)), standing_({.keep = target_depth_ - 1}) {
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
  standing_.note_depth(count_, now);
  standing_.note_delivery(now);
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
  standing_.note_depth(count_, now);
  while (count_ > target_depth_) {
    const Frame& oldest = ring_[head_];
    if (!standing_.should_drop(1, quiet_frame(std::span(oldest.samples.data(), oldest.length)), now)) break;
    head_ = (head_ + 1) % ring_.size();
    --count_;
    standing_.note_dropped(1);
  }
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
  standing_.reset();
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

std::uint64_t PlayoutQueue::given_back() const {
  const std::lock_guard lock(mutex_);
  return standing_.dropped();
}

}  // namespace vyn::media
