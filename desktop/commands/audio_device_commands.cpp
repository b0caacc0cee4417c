#include "desktop/commands/audio_device_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"
#include "desktop/audio/audio_commands.hpp"
#include "desktop/audio/audio_devices.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {
namespace {

// Made by the host's start-up; its absence is a start-up fault.
vyn::platform::SharedAudioHost audio_host(const CommandEnv& env) {
    (void)required(env.host->audio_host, "AudioHost");
    return env.host->audio_host;
}

// A choice as the process-wide store keeps it: trimmed, blank as none.
std::optional<std::string> trimmed_choice(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto trimmed = runtime::trim_unicode_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The device name an endpoint choice stands for: the first endpoint of the direction,
// in list order, whose id or name is the trimmed value; none without a match.
std::optional<std::string> endpoint_device_name(const std::vector<audio::AudioEndpoint>& endpoints, bool input,
                                                const std::optional<std::string>& value) {
    const auto wanted = trimmed_choice(value);
    if (!wanted) return std::nullopt;
    for (const auto& endpoint : endpoints)
        if (endpoint.is_input == input && (endpoint.id == *wanted || endpoint.name == *wanted)) return endpoint.name;
    return std::nullopt;
}

// Stores the two device names in the engine and tells running calls, under the
// engine lock; the process-wide choice was stored before it was taken.
Reply select_devices(const CommandEnv& env, std::optional<std::string> input, std::optional<std::string> output) {
    auto engine = lock_engine(*env.state);
    if (!engine) return error_reply(engine.error());
    const auto& core = engine_core(*engine);
    engine::select_audio_devices(*core, std::move(input), std::move(output));
    if (env.state->audio) env.state->audio->restart_all_call_audio(core);
    return null_reply();
}

}  // namespace

Reply softphone_list_devices(const CommandEnv& env, NoArgs&) {
    // The engine's lock is only looked at: a poisoned one fails the listing.
    if (auto engine = lock_engine(*env.state); !engine) return error_reply(engine.error());
    const auto names = audio::softphone_list_devices_task(audio_host(env));
    if (!names) return error_reply(names.error());
    const auto reply = audio::list_devices_reply_json(*names);
    auto value = json::parse(reply);
    if (!value) return error_reply(value.error().message());
    return nlohmann::ordered_json(std::move(*value));
}

Reply softphone_audio_endpoints(const CommandEnv& env, NoArgs&) {
    const auto endpoints = audio::softphone_audio_endpoints_task(audio_host(env));
    if (!endpoints) return error_reply(endpoints.error());
    return text_reply(audio::audio_endpoints_reply_json(*endpoints));
}

Reply softphone_microphone_access(const CommandEnv&, PromptArgs&) {
    return text_reply(audio::softphone_microphone_access_task());
}

Reply softphone_set_audio_devices(const CommandEnv& env, AudioChoiceArgs& args) {
    audio::store_endpoint_choices({trimmed_choice(args.input), trimmed_choice(args.output)});
    // The engine keeps the names as sent: a blank one matches no device (system default).
    return select_devices(env, std::move(args.input), std::move(args.output));
}

Reply softphone_set_audio_endpoints(const CommandEnv& env, AudioChoiceArgs& args) {
    audio::store_endpoint_choices({trimmed_choice(args.input), trimmed_choice(args.output)});
    const auto endpoints = audio::list_audio_endpoints(*audio_host(env));
    return select_devices(env, endpoint_device_name(endpoints, true, args.input),
                          endpoint_device_name(endpoints, false, args.output));
}

}  // namespace vyn::desktop::commands
