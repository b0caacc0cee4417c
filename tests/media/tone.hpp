#pragma once

// Test tones and the Goertzel measure of a frequency's power (16 kHz audio unless told).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vyn::media::testing {

inline constexpr double sample_rate = 16000.0;

// 320 samples of a sine, continuing from sample `offset`.
inline std::vector<std::int16_t> tone_frame(double hz, std::uint64_t offset, double amplitude = 12000.0) {
  std::vector<std::int16_t> frame(320);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(offset + i) / sample_rate)));
  }
  return frame;
}

inline double goertzel_power(std::span<const float> samples, double hz, double rate = sample_rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (const float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The tone's power against the strongest of a few other frequencies in the voice band.
inline double tone_dominance(std::span<const float> samples, double hz, double rate = sample_rate) {
  double other = 1e-9;
  for (const double probe : {300.0, 750.0, 1300.0, 1900.0, 2700.0, 3400.0}) {
    if (std::abs(probe - hz) > 150) other = std::max(other, goertzel_power(samples, probe, rate));
  }
  return goertzel_power(samples, hz, rate) / other;
}

}  // namespace vyn::media::testing
