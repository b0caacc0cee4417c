#pragma once

// Audio failure texts: the compact {"code","detail"} JSON the front end reads, and
// the stream error callbacks that store it.

#include <string>
#include <string_view>

#include "desktop/audio/audio_records.hpp"
#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::audio {

inline constexpr std::string_view kInputDeviceUnavailable = "input_device_unavailable";
inline constexpr std::string_view kNoOutputDevice = "no_output_device";
inline constexpr std::string_view kAudioStreamStartFailed = "audio_stream_start_failed";
inline constexpr std::string_view kInputStreamFailed = "input_stream_failed";
inline constexpr std::string_view kOutputStreamFailed = "output_stream_failed";

inline constexpr std::string_view kNoMicrophoneDetail = "No microphone or input device is available.";
inline constexpr std::string_view kNoSpeakerDetail =
    "No speaker or headset is available. Call audio stays connected; far-end audio will not play locally.";
inline constexpr std::string_view kDeviceGoneDetail =
    "The requested device is no longer available. For example, it has been unplugged.";

// Contexts an operation puts in front of the cause of its error.
inline constexpr std::string_view kStartMicrophoneContext = "start microphone capture stream";
inline constexpr std::string_view kStartSpeakerContext = "start speaker playout stream";

// An error's own text: for an error that carries a cause after its context (a
// device read or a stream start), the context alone; any other text whole.
std::string error_own_text(std::string_view error);

// {"code":…,"detail":…}, compact, escaped as JSON requires and no more.
std::string audio_error_json(std::string_view code, std::string_view detail);

using platform::StreamError;

std::string stream_error_detail(const StreamError& error);

// Stores the failure JSON in the slot, then raises the flag, so a reader that sees
// the flag finds the text.
void record_stream_failure(std::string_view code, const StreamError& error, AudioErrorSlot& slot,
                           std::atomic<bool>& failed);

}  // namespace vyn::audio
