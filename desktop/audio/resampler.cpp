#include "desktop/audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace vyn::audio {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

double tap_weight(double c, double cutoff) {
    const double d = std::abs(c) < kEpsilon ? 2.0 * cutoff : std::sin(c * (kTwoPi * cutoff)) / (c * kPi);
    const double u = c / 65.0;
    const double w = std::abs(u) <= 1.0 ? std::cos(u * kPi) * 0.46 + 0.54 : 0.0;
    return d * w;
}

// The 129-tap sum in eight running partial sums, lane j taking the taps j, j + 8, ...: a
// single running sum waits out an add's latency at every tap. Only the order of the
// double additions changes, far below a float's rounding. The lanes are added up in
// one fixed order, and multiplications are never fused with additions (see
// CMakeLists.txt), so every instruction set below gives the same bits.
inline double dot_taps(const double* w, const float* s) {
    using Lanes = double __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
    constexpr std::size_t kTaps = 2 * kResamplerHalfTaps + 1;
    Lanes sum{};
    std::size_t i = 0;
    for (; i + 8 <= kTaps; i += 8) {
        Lanes weights;
        Floats samples;
        std::memcpy(&weights, w + i, sizeof weights);
        std::memcpy(&samples, s + i, sizeof samples);
        sum += weights * __builtin_convertvector(samples, Lanes);
    }
    double acc = ((sum[0] + sum[2]) + (sum[4] + sum[6])) + ((sum[1] + sum[3]) + (sum[5] + sum[7]));
    for (; i < kTaps; ++i) acc += w[i] * static_cast<double>(s[i]);
    return acc;
}

double normalised(double acc, double sum) { return std::abs(sum) > kEpsilon ? acc / sum : 0.0; }

// Where an output sample stands: whole input samples from the ring's live start, and
// the phase (the remainder in multiples of the rates' gcd).
struct Steps {
    std::uint64_t phases;
    std::uint64_t whole;
    std::uint64_t phase;
};

struct Walk {
    std::int64_t t;
    std::uint64_t phase;

    // To the next output sample: no division per sample.
    void step(const Steps& steps) {
        t += static_cast<std::int64_t>(steps.whole);
        phase += steps.phase;
        if (phase >= steps.phases) {
            phase -= steps.phases;
            ++t;
        }
    }
};

// ThreadSanitizer instruments the clones' resolver, which the loader runs while it
// relocates the program, before the sanitizer's runtime can answer: a sanitized build
// takes the plain version only.
#if defined(__SANITIZE_THREAD__)
#define VYN_RESAMPLER_CLONES
#else
#define VYN_RESAMPLER_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// The outputs whose 129 taps all lie inside the ring (t - 64 >= 0, t + 64 < length),
// from `at` on. Built for AVX-512 and AVX2 where the processor has them: the eight
// lanes of the tap sum are then one or two instructions per step instead of four, and
// with the sum inlined one output's division overlaps the next output's taps.
VYN_RESAMPLER_CLONES Walk interior_outputs(
    const double* weights, const float* samples, std::int64_t length, Steps steps, Walk at, std::vector<float>& out) {
    constexpr std::size_t kStride = 2 * kResamplerHalfTaps + 2;
    while (at.t + kResamplerHalfTaps < length) {
        const double* w = weights + at.phase * kStride;
        const double acc = dot_taps(w, samples + (at.t - kResamplerHalfTaps));
        out.push_back(static_cast<float>(normalised(acc, w[kStride - 1])));
        at.step(steps);
    }
    return at;
}

}  // namespace

double resampler_cutoff(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == output_rate) return 0.0;
    return static_cast<double>(std::min(input_rate, output_rate)) * 0.45 / static_cast<double>(input_rate);
}

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(input_rate), output_rate_(output_rate), cutoff_(resampler_cutoff(input_rate, output_rate)) {
    if (input_rate_ == output_rate_) return;
    phase_unit_ = std::gcd(input_rate_, output_rate_);
    const std::uint64_t phases = output_rate_ / phase_unit_;
    weights_.resize(phases * (kTaps + 1));
    for (std::uint64_t ph = 0; ph < phases; ++ph) {
        const double frac = static_cast<double>(ph * phase_unit_) / static_cast<double>(output_rate_);
        double* w = &weights_[ph * (kTaps + 1)];
        double sum = 0.0;
        for (int k = -kResamplerHalfTaps; k <= kResamplerHalfTaps; ++k) {
            const double weight = tap_weight(static_cast<double>(k) - frac, cutoff_);
            w[k + kResamplerHalfTaps] = weight;
            sum += weight;
        }
        w[kTaps] = sum;
    }
    ring_.reserve(4096);
}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    if (input.empty()) return;
    if (input_rate_ == output_rate_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    // Keep the live samples at the front so appending rarely grows the buffer.
    if (head_ > 0 && head_ >= ring_.size() / 2) {
        ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    ring_.insert(ring_.end(), input.begin(), input.end());
    const float* samples = ring_.data() + head_;
    const std::uint64_t length = ring_.size() - head_;
    const std::uint64_t out_rate = output_rate_;
    const std::int64_t last = static_cast<std::int64_t>(length) - 1;

    // The position as whole input samples and a phase (the remainder in multiples of the
    // rates' gcd), stepped without a division per output sample. The loop's bound
    // p + 64 × out < L × out reads t + 64 < L in these terms.
    const Steps steps{out_rate / phase_unit_, input_rate_ / out_rate, (input_rate_ % out_rate) / phase_unit_};
    Walk at{static_cast<std::int64_t>(position_ / out_rate), (position_ % out_rate) / phase_unit_};
    // Only the first outputs of a stream reach left of the ring's start; they read its
    // first sample in place of the missing ones.
    while (at.t < kResamplerHalfTaps && at.t + kResamplerHalfTaps < static_cast<std::int64_t>(length)) {
        const double* w = &weights_[at.phase * (kTaps + 1)];
        double acc = 0.0;
        for (int k = -kResamplerHalfTaps; k <= kResamplerHalfTaps; ++k) {
            const std::int64_t j = std::clamp<std::int64_t>(at.t + k, 0, last);
            acc += w[k + kResamplerHalfTaps] * static_cast<double>(samples[j]);
        }
        out.push_back(static_cast<float>(normalised(acc, w[kTaps])));
        at.step(steps);
    }
    if (at.t >= kResamplerHalfTaps)
        at = interior_outputs(weights_.data(), samples, static_cast<std::int64_t>(length), steps, at, out);
    const std::int64_t t = at.t;
    position_ = static_cast<std::uint64_t>(t) * out_rate + at.phase * phase_unit_;

    const auto drop = static_cast<std::uint64_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(t - kResamplerHalfTaps, 0), static_cast<std::int64_t>(length)));
    if (drop > 0) {
        head_ += drop;
        position_ -= drop * out_rate;
        if (head_ == ring_.size()) {
            ring_.clear();
            head_ = 0;
        }
    }
}

std::vector<float> Resampler::process(std::span<const float> input) {
    std::vector<float> out;
    process(input, out);
    return out;
}

std::int16_t float_to_pcm16(float sample) {
    constexpr float kMax = 32767.0f / 32768.0f;
    const float v = std::min(kMax, std::max(-1.0f, sample)) * 32768.0f;
    const long rounded = std::lround(v);
    return static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

CaptureResampler::CaptureResampler(std::uint32_t device_rate) : converter_(device_rate, kCallSampleRate) {
    converted_.reserve(4096);
}

void CaptureResampler::resample_block(std::span<const float> samples, std::vector<PcmFrame>& frames) {
    converted_.clear();
    converter_.process(samples, converted_);
    for (const float y : converted_) {
        pending_[pending_count_++] = float_to_pcm16(y);
        if (pending_count_ == kCallFrameSamples) {
            frames.push_back(pending_);
            pending_count_ = 0;
        }
    }
}

std::vector<PcmFrame> CaptureResampler::resample_block(std::span<const float> samples) {
    std::vector<PcmFrame> frames;
    resample_block(samples, frames);
    return frames;
}

}  // namespace vyn::audio
