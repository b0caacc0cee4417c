#pragma once

// What a speaker stream plays: the far end's 16 kHz frames converted to the device
// rate, or the local ringback tone (425 Hz at 0.125, 1 s on, 4 s off, 8 ms ramps),
// chosen per sample by the call's playout mode. One mutex guards a source; the
// speaker callback holds it for a whole buffer.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/audio/audio_records.hpp"
#include "desktop/audio/resampler.hpp"
#include "desktop/audio/sample_format.hpp"

namespace vyn::audio {

using FarEndFrame = std::array<float, kCallFrameSamples>;

// Where far-end frames come from: a call's media session, or a test's script. Fills
// `out` with one 16 kHz frame (real or silence), or returns the error text.
class FarEndPull {
  public:
    virtual ~FarEndPull() = default;
    virtual std::optional<std::string> pull(FarEndFrame& out) = 0;
};

class PlayoutSource {
  public:
    PlayoutSource(std::uint32_t device_rate, std::shared_ptr<AudioShared> shared);

    // The next device-rate sample; far-end errors go to the slot. The speaker callback
    // asks once per device frame, so the usual case (the mode as before and converted
    // far-end samples left) is answered here without a call.
    float next_sample(FarEndPull& far_end, AudioErrorSlot& errors) {
        if (current_mode_ != PlayoutMode::Tone && ring_head_ < ring_.size() && shared_->current_mode() == current_mode_)
            return ring_[ring_head_++];
        return next_sample_slow(far_end, errors);
    }

    std::mutex& mutex() noexcept { return mutex_; }
    const AudioShared& shared() const noexcept { return *shared_; }
    const std::shared_ptr<AudioShared>& shared_record() const noexcept { return shared_; }

  private:
    float next_sample_slow(FarEndPull& far_end, AudioErrorSlot& errors);
    float tone_sample();
    float far_end_sample(FarEndPull& far_end, AudioErrorSlot& errors);

    std::mutex mutex_;
    Resampler resampler_;
    std::vector<float> ring_;
    std::size_t ring_head_ = 0;
    std::shared_ptr<AudioShared> shared_;
    std::uint64_t tone_period_;
    std::uint64_t tone_on_;
    std::uint64_t ramp_;
    std::uint64_t tone_position_ = 0;
    std::uint64_t tone_cycles_ = 0;
    std::uint32_t tone_rate_;
    std::uint64_t pull_interval_;
    std::uint64_t pull_counter_ = 0;
    PlayoutMode current_mode_ = PlayoutMode::Silent;
    FarEndFrame scratch_{};
};

// Fills one interleaved device buffer: every slot of a frame gets the same sample,
// clamped to [-1, 1] and converted to T. Zero channels give the format's silence.
template <class T>
void fill_speaker_buffer(PlayoutSource& source, FarEndPull& far_end, AudioErrorSlot& errors, std::uint16_t channels,
                         std::span<T> buffer) {
    const std::lock_guard lock(source.mutex());
    if (channels == 0) {
        for (auto& slot : buffer) slot = silence_sample<T>();
        return;
    }
    for (std::size_t at = 0; at < buffer.size(); at += channels) {
        float s = source.next_sample(far_end, errors);
        s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
        const T value = float_to_sample<T>(s);
        const std::size_t end = std::min(buffer.size(), at + channels);
        for (std::size_t i = at; i < end; ++i) buffer[i] = value;
    }
}

}  // namespace vyn::audio
