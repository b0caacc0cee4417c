#pragma once

// Small records the stream callbacks share with the backend's threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::audio {

enum class PlayoutMode : std::uint8_t { Silent = 0, Tone = 1, EarlyMedia = 2 };

// Any byte other than 1 and 2 plays and prints as Silent.
inline PlayoutMode playout_mode_of(std::uint8_t byte) {
    return byte == 1 ? PlayoutMode::Tone : byte == 2 ? PlayoutMode::EarlyMedia : PlayoutMode::Silent;
}
std::string_view playout_mode_name(PlayoutMode mode);

// Raises a stored peak to `value` when larger; a NaN never wins.
void raise_peak(std::atomic<float>& peak, float value);

// The playout record of one ringback session or one call. Relaxed atomics: nothing
// else is published through them.
struct AudioShared {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> tone_samples{0};
    std::atomic<std::uint64_t> tone_windows{0};
    std::atomic<float> frame_peak{0.0f};
    std::atomic<float> tone_peak{0.0f};
    std::atomic<std::uint8_t> mode{0};
    // The backend's own far-end pull counters (the session's queue keeps its own
    // underrun count; these do not feed it).
    std::atomic<std::uint64_t> frames_taken{0};
    std::atomic<std::uint64_t> silent_pulls{0};
    std::atomic<std::uint64_t> underrun_events{0};
    std::atomic<std::uint64_t> recorded_depth{0};

    void set_mode(PlayoutMode m) { mode.store(static_cast<std::uint8_t>(m), std::memory_order_relaxed); }
    PlayoutMode current_mode() const { return playout_mode_of(mode.load(std::memory_order_relaxed)); }
};

// "mode=… frames=… frame_peak=… tone_samples=… tone_peak=… tone_windows=…"
std::string ringback_summary(const AudioShared& shared);

// The latest audio failure of a stream or a call; a write replaces the text.
class AudioErrorSlot {
  public:
    void set(std::string text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        text_.reset();
    }
    std::optional<std::string> get() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

using SharedAudioErrorSlot = std::shared_ptr<AudioErrorSlot>;
using StreamFailedFlag = std::shared_ptr<std::atomic<bool>>;

inline StreamFailedFlag new_stream_failed_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace vyn::audio
