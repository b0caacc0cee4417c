#pragma once

// Opening a call's microphone and speaker from the endpoint candidates: the
// microphone is required (every candidate tried in turn, else the start fails), the
// speaker optional (without one the call goes on and the failure is kept as text).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/audio/audio_devices.hpp"
#include "desktop/audio/call_audio_entry.hpp"
#include "desktop/audio/capture_binding.hpp"

namespace vyn::audio {

// The running streams of one start, released as a whole.
struct CallAudioStreams {
    std::optional<MicrophoneCapture> microphone;  // none when a capture was reused
    std::unique_ptr<HostStream> speaker;
    std::string input_device_name;
    AudioEndpoint input_endpoint;
    std::optional<AudioEndpoint> output_endpoint;
    std::optional<std::string> speaker_failure;  // the no_output_device JSON
    SharedCapture capture;
};

inline constexpr std::string_view kNoInputDevice = "no input audio device is available";

// Log lines go to `log` (level, text); the one plain error line to `error_line`.
using AudioLogFunction = std::function<void(std::string_view level, std::string_view text)>;
using ErrorLineFunction = std::function<void(std::string_view line)>;

struct DeviceStartInput {
    AudioHost& host;
    engine::SharedEngine engine;
    std::string call_id;
    CallAudioEntry& entry;
    std::optional<AudioDevice> selected_input;
    EndpointCandidates candidates;
    std::optional<MicrophoneCapture> prepared;         // the warm-up's, first start only
    SharedCapture reuse;                               // another call's running capture
    std::optional<std::vector<std::string>> order;     // pending microphone order
    SharedCapture previous;                            // the last start's capture
    ErrorLineFunction error_line;
};

std::expected<CallAudioStreams, std::string> start_call_devices(DeviceStartInput input);

// `id "name" role=role`, or `none "" role=` without an endpoint.
std::string endpoint_description(const std::optional<AudioEndpoint>& endpoint);
// "input=<description> output=<description>"
std::string endpoint_summary(const CallAudioStreams& streams);
// "<input id>|<output id or none>"
std::string endpoint_log_key(const CallAudioStreams& streams);

}  // namespace vyn::audio
