/*
 * Turns what the audio host reports into device and endpoint lists and picks from them what a call
 * should use. Plain devices are matched by name and resolved to one device per direction;
 * endpoints also carry a role and yield a whole list of names to try in order. The user's endpoint
 * choices sit in one process-wide store behind a lock and are read afresh for each candidate
 * listing, so a change counts from the next listing on. A choice that no longer matches is not an
 * error: the defaults take its place.
 */
#include "desktop/audio/audio_devices.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"

namespace vyn::audio {

namespace {

std::vector<AudioDevice> list_direction(platform::AudioHost& host, AudioDirection direction) {
    std::optional<std::string> default_name;
    // Only the name of the default is kept, and the mark below compares names, so two devices
    // sharing that name are both marked. Without a default no device is marked.
    if (const auto device = host.default_device(direction)) default_name = device->name;
    std::vector<AudioDevice> out;
    const auto devices = host.devices(direction);
    if (!devices) return out;
    for (const auto& device : *devices) {
        // The name doubles as the id, so a device without one could not be selected later.
        if (!device.name) continue;
        const bool input = direction == AudioDirection::input;
        out.push_back({*device.name, *device.name, input, !input, default_name && *default_name == *device.name});
    }
    return out;
}

const AudioEndpoint* find_endpoint_by_id(const std::vector<const AudioEndpoint*>& list, const std::string& id) {
    for (const auto* e : list)
        if (e->id == id) return e;
    return nullptr;
}

// Adds a name at most once, so a name offered again by a weaker rule keeps its earlier, better
// place.
void push_candidate_name(std::vector<std::string>& out, const std::string& name,
                         const std::vector<const AudioEndpoint*>& working) {
    auto trimmed = std::string(runtime::trim_ascii_space(name));
    if (trimmed.empty()) return;
    if (std::none_of(working.begin(), working.end(), [&](const AudioEndpoint* e) { return e->name == trimmed; })) return;
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) return;
    out.push_back(std::move(trimmed));
}

// The choices are read and written only with the mutex held; callers get copies, never a reference
// into the store.
struct ChoiceStore {
    std::mutex mutex;
    EndpointChoices choices;
};

ChoiceStore& choice_store() {
    static ChoiceStore store;
    return store;
}

}  // namespace

AudioDeviceList list_audio_devices(platform::AudioHost& host) {
    return {list_direction(host, AudioDirection::input), list_direction(host, AudioDirection::output)};
}

AudioDeviceNames device_names(const AudioDeviceList& list) {
    AudioDeviceNames names;
    for (const auto& d : list.inputs) names.inputs.push_back(d.name);
    for (const auto& d : list.outputs) names.outputs.push_back(d.name);
    return names;
}

// Gives none only for an empty list. With devices A, B (default) and C, wanted "C" gives C and
// wanted "X" gives B; if no device were marked as default, "X" would give A. The caller is not
// told that a fallback was used.
std::optional<AudioDevice> resolve_audio_device(const AudioDeviceList& list, const std::optional<std::string>& wanted,
                                                AudioDirection direction) {
    const auto& devices = direction == AudioDirection::input ? list.inputs : list.outputs;
    if (wanted) {
        for (const auto& d : devices)
            if (d.id == *wanted || d.name == *wanted) return d;
    }
    for (const auto& d : devices)
        if (d.is_default) return d;
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

SelectedAudioDevices resolve_selected_devices(platform::AudioHost& host, engine::SelectedAudioDeviceStore& store) {
    // Listed before either stored name is locked, so a slow host does not hold up threads that use
    // the store.
    const auto list = list_audio_devices(host);
    SelectedAudioDevices selected;
    store.input.with([&](const std::optional<std::string>& name) {
        selected.input = resolve_audio_device(list, name, AudioDirection::input);
    });
    store.output.with([&](const std::optional<std::string>& name) {
        selected.output = resolve_audio_device(list, name, AudioDirection::output);
    });
    return selected;
}

std::vector<AudioEndpoint> list_audio_endpoints(platform::AudioHost& host) {
    std::vector<AudioEndpoint> out;
    for (const auto& e : host.endpoints()) {
        std::string role;
        // An endpoint can be the default for several roles but carries one word, so the order of
        // these tests ranks them. One that is both the communications and the console default
        // becomes "communications", yet still counts as default below, since that mark follows the
        // console flag alone.
        if (e.communications_default) {
            role = "communications";
        } else if (e.console_default) {
            role = "console";
        } else if (e.multimedia_default) {
            role = "multimedia";
        }
        // The id stands in for a missing name, so the endpoint can still be shown and chosen.
        out.push_back({e.id, e.name.value_or(e.id), std::move(role), e.is_input, e.console_default});
    }
    return out;
}

std::optional<std::string> endpoint_choice_device_name(const std::vector<AudioEndpoint>& endpoints,
                                                       AudioDirection direction,
                                                       const std::optional<std::string>& choice) {
    if (!choice) return std::nullopt;
    const auto trimmed = std::string(runtime::trim_ascii_space(*choice));
    // A blank choice must stop here, or it could match an endpoint whose name is empty.
    if (trimmed.empty()) return std::nullopt;
    const bool input = direction == AudioDirection::input;
    for (const auto& e : endpoints) {
        if (e.is_input == input && (e.id == trimmed || e.name == trimmed)) return e.name;
    }
    return std::nullopt;
}

std::vector<std::string> endpoint_device_candidates(const std::vector<AudioEndpoint>& endpoints,
                                                    AudioDirection direction, const std::optional<std::string>& choice) {
    const bool input = direction == AudioDirection::input;
    // These pointers lead into the caller's vector and are used only within this function; the
    // result holds copies of the names.
    std::vector<const AudioEndpoint*> working;
    for (const auto& e : endpoints)
        if (e.is_input == input) working.push_back(&e);
    const AudioEndpoint* default_endpoint = nullptr;
    const AudioEndpoint* communications = nullptr;
    for (const auto* e : working) {
        // If several endpoints carry the same mark, the first in list order wins.
        if (!default_endpoint && e->is_default) default_endpoint = e;
        if (!communications && e->role == "communications") communications = e;
    }
    const AudioEndpoint* chosen = nullptr;
    if (choice) {
        const auto trimmed = std::string(runtime::trim_ascii_space(*choice));
        if (!trimmed.empty()) {
            for (const auto* e : working) {
                if (e->id == trimmed || e->name == trimmed) {
                    chosen = e;
                    break;
                }
            }
        }
    }
    const AudioEndpoint* primary = chosen      ? chosen
                                   : communications ? communications
                                   : default_endpoint ? default_endpoint
                                   : working.empty() ? nullptr
                                                     : working.front();
    // The pointer already comes from this list, so this changes it only when an earlier endpoint
    // has the same id; that one's name is then tried first.
    if (primary) primary = find_endpoint_by_id(working, primary->id);

    std::vector<std::string> out;
    // Example: Mic (default), Headset (communications) and Webcam, with "Webcam" chosen, give
    // Webcam, Headset, Mic. Without a choice the primary is Headset, and the result is Headset,
    // Mic, Webcam, the last added by the loop.
    if (primary) push_candidate_name(out, primary->name, working);
    if (communications) push_candidate_name(out, communications->name, working);
    if (default_endpoint) push_candidate_name(out, default_endpoint->name, working);
    for (const auto* e : working) push_candidate_name(out, e->name, working);
    return out;
}

// Replaces both directions in one step, so a reader never sees the input of one pair with the
// output of another. A direction left empty loses its earlier choice.
void store_endpoint_choices(EndpointChoices choices) {
    auto& store = choice_store();
    const std::lock_guard lock(store.mutex);
    store.choices = std::move(choices);
}

EndpointChoices stored_endpoint_choices() {
    auto& store = choice_store();
    const std::lock_guard lock(store.mutex);
    return store.choices;
}

EndpointCandidates endpoint_candidates(platform::AudioHost& host) {
    EndpointCandidates result;
    // One listing serves both directions and is returned with the names, so a name can be looked
    // up in the same endpoints it came from.
    result.endpoints = list_audio_endpoints(host);
    const auto choices = stored_endpoint_choices();
    result.inputs = endpoint_device_candidates(result.endpoints, AudioDirection::input, choices.input);
    result.outputs = endpoint_device_candidates(result.endpoints, AudioDirection::output, choices.output);
    return result;
}

AudioEndpoint endpoint_for_device(const std::vector<AudioEndpoint>& endpoints, AudioDirection direction,
                                  const std::string& device_name) {
    const bool input = direction == AudioDirection::input;
    for (const auto& e : endpoints)
        if (e.is_input == input && e.name == device_name) return e;
    // A name without an endpoint still gives a usable record: the name serves as id, the role is
    // empty and it is not marked as default.
    return {device_name, device_name, "", input, false};
}

}  // namespace vyn::audio
