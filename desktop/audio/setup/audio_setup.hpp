#pragma once

// The audio host the application runs on and the call-audio backend over it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/audio/native_call_audio_backend.hpp"

namespace vyn::audio {

inline constexpr std::string_view kAudioHostVariable = "SOFTPHONE_AUDIO_HOST";

// "fake" gives the in-process host (a paced 1 kHz microphone and a recording
// speaker) in builds with test hooks; anything else, or a build without them,
// gives PulseAudio.
std::shared_ptr<platform::AudioHost> choose_audio_host(const std::optional<std::string>& choice);

// The host named by SOFTPHONE_AUDIO_HOST.
std::shared_ptr<platform::AudioHost> audio_host_from_environment();

// The engine's selected microphone, resolved against `host`'s device lists (no
// choice, or a name no device has: the system default microphone, else the first).
std::function<std::optional<AudioDevice>(engine::EngineCore&)> engine_selected_input(
    std::shared_ptr<platform::AudioHost> host);

// What the engine asks while it sets up a call: the device name the selected microphone
// resolves to on `host` (no choice, or a name no device has: the system default
// microphone, else the first; none without microphones). Install it in the engine core's
// `audio_device_resolver` at set-up.
engine::AudioDeviceResolver audio_device_resolver(std::shared_ptr<platform::AudioHost> host);

// The backend on `host`, logging through the application log; `selected_input`
// resolves the user's microphone choice (none: `engine_selected_input`).
SharedCallAudioBackend make_call_audio_backend(
    std::shared_ptr<platform::AudioHost> host,
    std::function<std::optional<AudioDevice>(engine::EngineCore&)> selected_input = {});

}  // namespace vyn::audio
