#pragma once

// Bodies of the three audio commands: the device names, the endpoints with their
// roles, and the microphone access check.

#include <optional>
#include <string>

#include "desktop/audio/audio_devices.hpp"
#include "desktop/audio/listing_cache.hpp"

namespace vyn::audio {

// {"inputs":[…],"outputs":[…]} or {"inputs":[],"outputs":[],"pending":true}.
// Fails with the system's text when no listing thread can start.
std::expected<std::optional<AudioDeviceNames>, std::string> softphone_list_devices_task(
    platform::SharedAudioHost host, std::chrono::milliseconds wait = kListingWait);
std::string list_devices_reply_json(const std::optional<AudioDeviceNames>& names);

// The endpoints as compact JSON text (the reply is that text).
std::expected<std::optional<std::vector<AudioEndpoint>>, std::string> softphone_audio_endpoints_task(
    platform::SharedAudioHost host, std::chrono::milliseconds wait = kListingWait);
std::string audio_endpoints_reply_json(const std::optional<std::vector<AudioEndpoint>>& endpoints);

// Linux keeps no per-application microphone consent: always "granted", and no
// program is started to find out.
std::string softphone_microphone_access_task();

}  // namespace vyn::audio
