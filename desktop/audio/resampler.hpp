#pragma once

// Streaming sample-rate converter between a device rate and the 16 kHz call rate: a
// 129-tap Hamming-windowed sinc, normalised to unit gain, with exact rational
// position bookkeeping (no drift for any pair of integer rates).
//
// The tap weights depend only on the fractional part of an output sample's position,
// which repeats with the period out / gcd(in, out); they are computed once per phase
// when the converter is made. Not thread-safe: its owner's mutex guards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vyn::audio {

inline constexpr std::uint32_t kCallSampleRate = 16000;
inline constexpr std::size_t kCallFrameSamples = 320;  // 20 ms at 16 kHz
inline constexpr int kResamplerHalfTaps = 64;          // 129 taps

using PcmFrame = std::array<std::int16_t, kCallFrameSamples>;

// Low-pass cutoff in cycles per input sample; 0 for equal rates.
double resampler_cutoff(std::uint32_t input_rate, std::uint32_t output_rate);

class Resampler {
  public:
    // Both rates positive (callers refuse a zero rate before).
    Resampler(std::uint32_t input_rate, std::uint32_t output_rate);

    // Appends to `out` the output samples the block completes.
    void process(std::span<const float> input, std::vector<float>& out);
    std::vector<float> process(std::span<const float> input);

    std::uint32_t input_rate() const noexcept { return input_rate_; }
    std::uint32_t output_rate() const noexcept { return output_rate_; }
    double cutoff() const noexcept { return cutoff_; }
    std::size_t buffered() const noexcept { return ring_.size() - head_; }

  private:
    static constexpr std::size_t kTaps = 2 * kResamplerHalfTaps + 1;

    std::uint32_t input_rate_;
    std::uint32_t output_rate_;
    double cutoff_;
    std::uint64_t position_ = 0;  // in 1/output_rate of an input sample, from ring_[head_]
    std::uint64_t phase_unit_ = 1;  // gcd of the rates: positions move in its multiples
    // Per phase: 129 weights, then their sum.
    std::vector<double> weights_;
    std::vector<float> ring_;
    std::size_t head_ = 0;
};

// The microphone side: device rate to 16 kHz, then 20 ms frames of 16-bit samples.
class CaptureResampler {
  public:
    explicit CaptureResampler(std::uint32_t device_rate);

    // Appends the whole frames the block completes, oldest first; fewer than 320
    // samples stay pending.
    void resample_block(std::span<const float> samples, std::vector<PcmFrame>& frames);
    std::vector<PcmFrame> resample_block(std::span<const float> samples);

    std::uint32_t device_rate() const noexcept { return converter_.input_rate(); }
    std::size_t pending() const noexcept { return pending_count_; }

  private:
    Resampler converter_;
    std::vector<float> converted_;  // reused scratch
    PcmFrame pending_{};
    std::size_t pending_count_ = 0;
};

// A float call sample as a 16-bit sample: +1.0 gives 32767, -1.0 gives -32768,
// halves round away from zero.
std::int16_t float_to_pcm16(float sample);

}  // namespace vyn::audio
