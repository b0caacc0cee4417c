#pragma once

// Template part of the microphone data path (one instance per device sample type).

#include "desktop/audio/sample_format.hpp"

namespace vyn::audio {

template <class T>
void microphone_data_callback(CaptureShared& capture, std::size_t channels, std::span<const T> buffer, Instant now) {
    const std::lock_guard dsp(capture.dsp_mutex);
    if (channels == 0) return;
    capture.mono.clear();
    for (std::size_t at = 0; at < buffer.size(); at += channels) {
        const std::size_t end = std::min(buffer.size(), at + channels);
        float sum = 0.0f;
        for (std::size_t i = at; i < end; ++i) sum += sample_to_float<T>(buffer[i]);
        capture.mono.push_back(sum / static_cast<float>(end - at));
    }
    capture.frames.clear();
    capture.resampler.resample_block(capture.mono, capture.frames);
    for (const auto& frame : capture.frames) {
        capture.frames_produced.fetch_add(1, std::memory_order_relaxed);
        {
            const std::lock_guard held(capture.held_mutex);
            capture.held_frame = frame;
        }
        capture_frame_callback(capture, frame, now);
    }
}

}  // namespace vyn::audio
