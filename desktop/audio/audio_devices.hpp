#pragma once

// The device lists the backend builds from the audio host, resolution of a stored
// device name with its fallbacks, the endpoint list with roles, and the ordered device
// names to try for a call.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::audio {

using platform::AudioDirection;

struct AudioDevice {
    std::string id;  // both hold the device's name
    std::string name;
    bool is_input = false;
    bool is_output = false;
    bool is_default = false;
    bool operator==(const AudioDevice&) const = default;
};

struct AudioDeviceList {
    std::vector<AudioDevice> inputs;
    std::vector<AudioDevice> outputs;
};

struct SelectedAudioDevices {
    std::optional<AudioDevice> input;
    std::optional<AudioDevice> output;
};

struct AudioDeviceNames {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    bool operator==(const AudioDeviceNames&) const = default;
};

// Never fails: what the host cannot deliver is left out.
AudioDeviceList list_audio_devices(platform::AudioHost& host);
AudioDeviceNames device_names(const AudioDeviceList& list);

// The wanted name (exact bytes, id then name), else the default, else the first.
std::optional<AudioDevice> resolve_audio_device(const AudioDeviceList& list, const std::optional<std::string>& wanted,
                                                AudioDirection direction);

// Lists once, then resolves the engine's two stored names, one lock at a time.
SelectedAudioDevices resolve_selected_devices(platform::AudioHost& host, engine::SelectedAudioDeviceStore& store);

struct AudioEndpoint {
    std::string id;
    std::string name;
    std::string role;  // "communications", "console", "multimedia" or empty
    bool is_input = false;
    bool is_default = false;
    bool operator==(const AudioEndpoint&) const = default;
};

std::vector<AudioEndpoint> list_audio_endpoints(platform::AudioHost& host);

// The direction's device names, best first: the chosen endpoint (else the
// communications one, the default, the first), the communications endpoint, the
// default, then every other endpoint; each present name once, trimmed.
std::vector<std::string> endpoint_device_candidates(const std::vector<AudioEndpoint>& endpoints,
                                                    AudioDirection direction, const std::optional<std::string>& choice);

// The device name an endpoint choice (an endpoint id, or a device name where endpoints
// could not be listed) stands for: the name of the first endpoint of the direction, in
// list order, whose id or name equals the trimmed choice; none without a choice or a
// match, so the engine falls back to the system default.
std::optional<std::string> endpoint_choice_device_name(const std::vector<AudioEndpoint>& endpoints,
                                                       AudioDirection direction,
                                                       const std::optional<std::string>& choice);

// The user's endpoint choices, process-wide, under one lock.
struct EndpointChoices {
    std::optional<std::string> input;
    std::optional<std::string> output;
};
void store_endpoint_choices(EndpointChoices choices);
EndpointChoices stored_endpoint_choices();

struct EndpointCandidates {
    std::vector<AudioEndpoint> endpoints;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};
EndpointCandidates endpoint_candidates(platform::AudioHost& host);

// The endpoint of a direction whose name is the device name, else one made of it.
AudioEndpoint endpoint_for_device(const std::vector<AudioEndpoint>& endpoints, AudioDirection direction,
                                  const std::string& device_name);

}  // namespace vyn::audio
