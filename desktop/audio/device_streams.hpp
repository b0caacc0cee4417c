#pragma once

// Opening a selected device again by its name, in the device's own default
// configuration (the backend converts everything itself), and building the speaker
// and microphone streams on it with their data and error callbacks bound.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/playout_source.hpp"
#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::audio {

using platform::AudioDirection;
using platform::AudioHost;
using platform::DeviceSampleFormat;
using platform::DeviceStreamConfig;
using platform::HostDevice;
using platform::HostStream;

inline constexpr std::string_view kSampleRatesMustBePositive = "audio sample rates must be positive";

// The first device of the direction whose readable name equals `name` byte for byte;
// "selected input|output device disappeared: <name>" when none does. A listing
// failure comes back as the host's text alone.
std::expected<HostDevice, std::string> find_device_by_name(AudioHost& host, AudioDirection direction,
                                                           std::string_view name);

struct SelectedFormat {
    HostDevice device;
    DeviceStreamConfig config;
    DeviceSampleFormat format = DeviceSampleFormat::f32;
    std::string name;  // empty unless read
};

// The device found by name with its default configuration of that direction. Host
// errors carry "read selected microphone|speaker format|name: " in front.
std::expected<SelectedFormat, std::string> select_device_format(AudioHost& host, AudioDirection direction,
                                                                std::string_view name, bool read_name);

// Built, not playing. The data callback plays the call's far end (or the ringback
// tone) from `playout`; the error callback stores the output_stream_failed JSON in
// `errors` and raises `failed`. Every reference is released with the stream, or
// before the return when the host refuses.
std::expected<std::unique_ptr<HostStream>, std::string> build_speaker_stream(
    AudioHost& host, const HostDevice& device, const DeviceStreamConfig& config, DeviceSampleFormat format,
    engine::SharedEngine engine, std::string call_id, std::shared_ptr<PlayoutSource> playout, StreamFailedFlag failed,
    SharedAudioErrorSlot errors);

inline constexpr std::string_view kMicrophoneBuildFailed = "could not build the microphone input stream";

// Built, not playing; both callbacks reach everything through `capture`. A refusal
// reads kMicrophoneBuildFailed alone (the host's text is not part of it).
std::expected<std::unique_ptr<HostStream>, std::string> build_microphone_stream(AudioHost& host,
                                                                                const HostDevice& device,
                                                                                const DeviceStreamConfig& config,
                                                                                DeviceSampleFormat format,
                                                                                SharedCapture capture);

// The error callbacks the two builders bind.
void output_stream_error_callback(const platform::StreamError& error, AudioErrorSlot& errors,
                                  std::atomic<bool>& failed);
void input_stream_error_callback(const platform::StreamError& error, CaptureShared& capture);

}  // namespace vyn::audio
