#pragma once

// The send and receive level meters: a 0..1 level with a 0.85-per-update fall-off.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "core/runtime/clock.hpp"

namespace vyn::media {

// (20 log10(rms) + 50) / 50 limited to 0..1; 0 for silence or a non-finite rms.
float audio_level(std::span<const std::int16_t> samples);

class LevelMeter {
 public:
  using Instant = runtime::MonotonicClock::time_point;

  // Rises at once, falls to at most 0.85 of the stored level; below 0.02 shows 0.
  void update(float level, Instant now);
  // Level 0, no update time (pause and resume).
  void reset();

  struct Reading {
    float level = 0.0f;
    std::optional<Instant> updated_at;
  };
  Reading read() const;

  // The voice strip shows four levels a second but asks once a second: the meter keeps the level
  // each quarter second ended on, so one question returns the second's four.
  static constexpr auto kQuarter = std::chrono::milliseconds(250);
  static constexpr std::size_t kQuarters = 4;
  // The levels of the last four whole quarter seconds before `now`, oldest first; a quarter
  // without an update (silence from the meter, a pause) reads 0.
  std::array<float, kQuarters> quarters(Instant now) const;

 private:
  struct Quarter {
    std::int64_t index = -1;
    float level = 0.0f;
  };

  mutable std::mutex mutex_;
  float level_ = 0.0f;
  std::optional<Instant> updated_at_;
  // One more than a reading returns: the quarter in progress must not evict the oldest of them.
  std::array<Quarter, kQuarters + 1> quarters_{};
};

}  // namespace vyn::media
