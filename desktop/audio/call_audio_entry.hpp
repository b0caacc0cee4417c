#pragma once

// One call's local audio as the backend and the call's threads share it.
//
// Lock order: the entry's capture lock before the capture's own locks and before the
// backend's capture slot lock; the failure text's lock and the thread handle locks
// are taken alone.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/audio/audio_records.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/finishable_thread.hpp"
#include "desktop/audio/thread_channels.hpp"

namespace vyn::audio {

struct CallAudioEntry {
    // The sending end towards the call's audio thread.
    SharedControlChannel control = std::make_shared<ControlChannel>();
    // Set before a restart message is sent, and by the call's speaker stream when it
    // fails; consumed by the call's audio thread.
    StreamFailedFlag restart = new_stream_failed_flag();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    SharedAudioErrorSlot failure = std::make_shared<AudioErrorSlot>();
    std::shared_ptr<AudioShared> ringback = std::make_shared<AudioShared>();
    std::mutex capture_mutex;
    SharedCapture capture;  // under capture_mutex
    std::atomic<bool> active{false};
    std::mutex audio_thread_mutex;
    std::optional<FinishableThread> audio_thread;  // under audio_thread_mutex
    std::mutex ringback_thread_mutex;
    std::optional<FinishableThread> ringback_thread;  // under ringback_thread_mutex

    SharedCapture current_capture() {
        const std::lock_guard lock(capture_mutex);
        return capture;
    }
};

using SharedCallAudioEntry = std::shared_ptr<CallAudioEntry>;

// The backend's slot for the microphone capture prepared ahead of a call or started
// last by a call.
struct CaptureSlot {
    std::mutex mutex;
    SharedCapture capture;  // under mutex
};

}  // namespace vyn::audio
