/*
 * Answers the audio listing commands in two steps: a task runs the host's listing through a
 * process-wide cache, passing on the caller's wait, and a reply function turns the result into
 * compact JSON. An empty optional between the two means that the listing is not ready yet, which
 * is not the same as a finished listing that found no device. Device names and endpoints have
 * separate caches, so one kind never stands in for the other.
 */
#include "desktop/audio/audio_commands.hpp"

#include "core/json/writer.hpp"

namespace vyn::audio {

namespace {

ListingCache<AudioDeviceNames>& device_cache() {
    static ListingCache<AudioDeviceNames> cache;
    return cache;
}

ListingCache<std::vector<AudioEndpoint>>& endpoint_cache() {
    static ListingCache<std::vector<AudioEndpoint>> cache;
    return cache;
}

void write_names(json::Writer& w, const std::vector<std::string>& names) {
    w.begin_array();
    for (const auto& n : names) w.string(n);
    w.end_array();
}

// The list mixes both directions, so each reply walks it twice: with one microphone and two
// speakers, true writes one object and false writes two.
void write_endpoints(json::Writer& w, const std::vector<AudioEndpoint>& endpoints, bool inputs) {
    w.begin_array();
    for (const auto& e : endpoints) {
        if (e.is_input != inputs) continue;
        w.begin_object();
        w.key("id");
        w.string(e.id);
        w.key("isDefault");
        w.boolean(e.is_default);
        w.key("name");
        w.string(e.name);
        w.key("role");
        w.string(e.role);
        w.end_object();
    }
    w.end_array();
}

}  // namespace

std::expected<std::optional<AudioDeviceNames>, std::string> softphone_list_devices_task(
    platform::SharedAudioHost host, std::chrono::milliseconds wait) {
    // The lambda holds its own copy of the shared pointer, so the host stays alive for a listing
    // that is still running after the wait has ended.
    return device_cache().run([host] { return device_names(list_audio_devices(*host)); }, wait);
}

std::string list_devices_reply_json(const std::optional<AudioDeviceNames>& names) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("inputs");
    write_names(w, names ? names->inputs : std::vector<std::string>{});
    w.key("outputs");
    write_names(w, names ? names->outputs : std::vector<std::string>{});
    // The key appears only while there is no result; a finished listing without devices gives two
    // empty arrays and no such key.
    if (!names) {
        w.key("pending");
        w.boolean(true);
    }
    w.end_object();
    return std::move(w).take();
}

std::expected<std::optional<std::vector<AudioEndpoint>>, std::string> softphone_audio_endpoints_task(
    platform::SharedAudioHost host, std::chrono::milliseconds wait) {
    return endpoint_cache().run([host] { return list_audio_endpoints(*host); }, wait);
}

std::string audio_endpoints_reply_json(const std::optional<std::vector<AudioEndpoint>>& endpoints) {
    json::Writer w(json::Style::compact);
    // A named empty vector makes both branches of the conditionals below lvalues of one type, so
    // the endpoints are not copied.
    const std::vector<AudioEndpoint> none;
    w.begin_object();
    w.key("inputs");
    write_endpoints(w, endpoints ? *endpoints : none, true);
    w.key("outputs");
    write_endpoints(w, endpoints ? *endpoints : none, false);
    if (!endpoints) {
        w.key("pending");
        w.boolean(true);
    }
    w.end_object();
    return std::move(w).take();
}

std::string softphone_microphone_access_task() { return "granted"; }

}  // namespace vyn::audio
