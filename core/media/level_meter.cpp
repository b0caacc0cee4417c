/*
 * Turns 16-bit samples into a 0..1 loudness and keeps a meter that rises at once and decays step
 * by step. update() writes the current level, its time and the slot of its quarter second under
 * one mutex; read() and quarters() copy them out under the same mutex, so a reading never mixes
 * two updates. Each slot carries its absolute quarter index, which lets quarters() recognise an
 * old slot instead of having to clear it.
 */
#include "core/media/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vyn::media {
namespace {

std::int64_t quarter_of(LevelMeter::Instant at) {
  return std::chrono::floor<std::chrono::duration<std::int64_t, std::milli>>(at.time_since_epoch()).count() /
         LevelMeter::kQuarter.count();
}

}  // namespace

float audio_level(std::span<const std::int16_t> samples) {
  if (samples.empty()) {
    return 0.0f;
  }
  // Squares summed as integers (exact, and vectorised), scaled once: the same value as
  // summing the squares of each sample over 32768, without a division per sample.
  std::int64_t sum = 0;
  for (const std::int16_t s : samples) {
    sum += static_cast<std::int32_t>(s) * static_cast<std::int32_t>(s);
  }
  const double mean = static_cast<double>(sum) / (32768.0 * 32768.0) / static_cast<double>(samples.size());
  const auto rms = static_cast<float>(std::sqrt(mean));
  if (rms == 0.0f || !std::isfinite(rms)) {
    return 0.0f;
  }
  // Maps -50 dB to 0 and full scale to 1. Samples all at 16384 give rms 0.5, about -6 dB, so (-6 +
  // 50) / 50 = 0.88.
  const float level = (20.0f * std::log10(rms) + 50.0f) / 50.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

void LevelMeter::update(float level, Instant now) {
  const std::lock_guard lock(mutex_);
  float next = level >= level_ ? level : std::max(0.85f * level_, level);
  if (next < 0.02f) {
    next = 0.0f;
  }
  level_ = next;
  updated_at_ = now;
  const auto index = quarter_of(now);
  // A later update in the same quarter overwrites the slot. With five slots, quarter 7 lands in
  // slot 2 and evicts quarter 2.
  quarters_[static_cast<std::size_t>(index) % quarters_.size()] = {index, next};
}

void LevelMeter::reset() {
  const std::lock_guard lock(mutex_);
  level_ = 0.0f;
  updated_at_.reset();
  quarters_.fill({});
}

LevelMeter::Reading LevelMeter::read() const {
  const std::lock_guard lock(mutex_);
  return {level_, updated_at_};
}

std::array<float, LevelMeter::kQuarters> LevelMeter::quarters(Instant now) const {
  const std::lock_guard lock(mutex_);
  const auto current = quarter_of(now);
  std::array<float, kQuarters> levels{};
  for (std::size_t i = 0; i < kQuarters; ++i) {
    const auto index = current - static_cast<std::int64_t>(kQuarters - i);
    if (index < 0) continue;
    const auto& quarter = quarters_[static_cast<std::size_t>(index) % quarters_.size()];
    levels[i] = quarter.index == index ? quarter.level : 0.0f;
  }
  return levels;
}

}  // namespace vyn::media
