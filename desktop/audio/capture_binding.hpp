#pragma once

// The microphone side of call audio: select a microphone by name (creating its
// capture record, or resetting only the converter of one handed in), start its
// stream, and bind the capture to the call whose media bridge takes its frames.
// Whenever a target starts sending, the frames waiting in the pacing queue are
// dropped and the newest held frame is delivered through the new target.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/device_streams.hpp"

namespace vyn::audio {

struct SelectedMicrophone {
    std::string device_name;
    DeviceStreamConfig config;
    HostDevice device;
    SharedCapture capture;
    DeviceSampleFormat format = DeviceSampleFormat::f32;
};

// A running microphone. Releasing it stops the stream (no callback runs after) and
// clears the capture's running mark, so a call that reuses the capture learns that
// it needs a microphone of its own.
struct MicrophoneCapture {
    std::unique_ptr<HostStream> stream;
    std::string device_name;
    SharedCapture capture;

    MicrophoneCapture(std::unique_ptr<HostStream> s, std::string name, SharedCapture c)
        : stream(std::move(s)), device_name(std::move(name)), capture(std::move(c)) {}
    MicrophoneCapture(MicrophoneCapture&&) noexcept = default;
    MicrophoneCapture& operator=(MicrophoneCapture&& other) noexcept {
        if (this != &other) {
            release();
            stream = std::move(other.stream);
            device_name = std::move(other.device_name);
            capture = std::move(other.capture);
        }
        return *this;
    }
    ~MicrophoneCapture() { release(); }

  private:
    void release() noexcept {
        if (!stream) return;
        stream.reset();
        if (capture) capture->capture_running.store(false);
    }
};


std::expected<SelectedMicrophone, std::string> select_audio_format(AudioHost& host, std::string_view name,
                                                                   SharedCapture shared);
std::expected<MicrophoneCapture, std::string> start_microphone_capture(AudioHost& host, SelectedMicrophone selected);

// True when the capture is bound to `call_id` afterwards; false when it stays with
// another call. The first call of a record stamps its first-attach marks either way.
bool attach_capture_target(CaptureShared& capture, engine::SharedMediaBridge bridge, std::string_view call_id,
                           bool sending);
std::optional<std::string> bound_call_id(CaptureShared& capture);
// Moves an existing target to `call_id` with sending on; false when there is none.
bool rebind_capture_target(CaptureShared& capture, std::string_view call_id);
void unbind_capture_target(CaptureShared& capture);

void discard_pacing_queue(CaptureShared& capture);
void deliver_held_frame(CaptureShared& capture);
void capture_catch_up(CaptureShared& capture);

}  // namespace vyn::audio
