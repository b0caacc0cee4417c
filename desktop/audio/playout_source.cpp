#include "desktop/audio/playout_source.hpp"

#include <algorithm>
#include <cmath>

namespace vyn::audio {

PlayoutSource::PlayoutSource(std::uint32_t device_rate, std::shared_ptr<AudioShared> shared)
    : resampler_(kCallSampleRate, device_rate),
      shared_(std::move(shared)),
      tone_period_(5ull * device_rate),
      tone_on_(device_rate),
      ramp_(std::max<std::uint64_t>(device_rate / 125, 1)),
      tone_rate_(device_rate),
      pull_interval_(std::max<std::uint64_t>(device_rate, 50) / 50) {
    ring_.reserve(4096);
}

float PlayoutSource::next_sample_slow(FarEndPull& far_end, AudioErrorSlot& errors) {
    const PlayoutMode mode = shared_->current_mode();
    bool counted = false;
    if (mode != current_mode_) {
        current_mode_ = mode;
        ring_.clear();
        ring_head_ = 0;
        pull_counter_ = 0;
        if (mode == PlayoutMode::Tone) {
            tone_position_ = 0;
            pull_counter_ = 1;
            counted = true;
        }
    }
    if (mode != PlayoutMode::Tone) return far_end_sample(far_end, errors);

    if (!counted) pull_counter_ += 1;
    if (pull_counter_ >= pull_interval_) {
        pull_counter_ = 0;
        (void)far_end.pull(scratch_);  // the far end keeps draining while the tone plays
    }
    return tone_sample();
}

float PlayoutSource::tone_sample() {
    const std::uint64_t f = tone_position_;
    tone_position_ = (f + 1) % tone_period_;
    if (f == 0) tone_cycles_ += 1;
    float sample = 0.0f;
    if (f < tone_on_) {
        const auto wave = static_cast<float>(std::sin(static_cast<double>(f) * 2670.353755551324 /
                                                      static_cast<double>(tone_rate_)));
        const auto gain = static_cast<float>(std::min({ramp_, f, tone_on_ - f})) / static_cast<float>(ramp_);
        sample = wave * 0.125f * gain;
    }
    shared_->tone_samples.fetch_add(1, std::memory_order_relaxed);
    raise_peak(shared_->tone_peak, std::abs(sample));
    shared_->tone_windows.store(tone_cycles_, std::memory_order_relaxed);
    return sample;
}

float PlayoutSource::far_end_sample(FarEndPull& far_end, AudioErrorSlot& errors) {
    while (ring_head_ >= ring_.size()) {
        if (auto error = far_end.pull(scratch_)) {
            errors.set(std::move(*error));
            return 0.0f;
        }
        shared_->frames.fetch_add(1, std::memory_order_relaxed);
        float peak = 0.0f;
        for (const float s : scratch_) peak = std::max(peak, std::abs(s));
        raise_peak(shared_->frame_peak, peak);
        ring_.clear();
        ring_head_ = 0;
        resampler_.process(scratch_, ring_);
    }
    return ring_[ring_head_++];
}

}  // namespace vyn::audio
