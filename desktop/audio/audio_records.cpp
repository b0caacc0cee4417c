/*
 * Turns a playout record into text and keeps its peaks rising while several threads may write
 * them.
 */
#include "desktop/audio/audio_records.hpp"

#include <fmt/format.h>

namespace vyn::audio {

std::string_view playout_mode_name(PlayoutMode mode) {
    switch (mode) {
        case PlayoutMode::Tone: return "Tone";
        case PlayoutMode::EarlyMedia: return "EarlyMedia";
        case PlayoutMode::Silent: break;
    }
    return "Silent";
}

void raise_peak(std::atomic<float>& peak, float value) {
    float stored = peak.load(std::memory_order_relaxed);
    while (stored < value) {
        // A failed exchange reloads the stored value: offering 0.5 over 0.2 ends without a write
        // if another thread stores 0.7 first.
        if (peak.compare_exchange_weak(stored, value, std::memory_order_relaxed)) return;
    }
}

// Each field is loaded separately, so a line made during playout can mix moments.
std::string ringback_summary(const AudioShared& shared) {
    return fmt::format("mode={} frames={} frame_peak={:.4f} tone_samples={} tone_peak={:.4f} tone_windows={}",
                       playout_mode_name(shared.current_mode()), shared.frames.load(),
                       shared.frame_peak.load(), shared.tone_samples.load(), shared.tone_peak.load(),
                       shared.tone_windows.load());
}

}  // namespace vyn::audio
