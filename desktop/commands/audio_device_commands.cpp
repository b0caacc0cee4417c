#include "desktop/commands/audio_device_commands.hpp"

#include "core/json/reader.hpp"
#include "desktop/audio/audio_commands.hpp"
#include "desktop/commands/engine_calls.hpp"

namespace vyn::desktop::commands {
namespace {

// Registered by the host's start-up; its absence is a start-up fault.
platform::SharedAudioHost audio_host(const CommandEnv& env) {
    auto host = env.app->try_state<platform::AudioHost>();
    if (!host) (void)env.app->state<platform::AudioHost>();  // throws the fault naming the type
    return host;
}

}  // namespace

Reply softphone_list_devices(const CommandEnv& env, NoArgs&) {
    // The engine's lock is only looked at: a poisoned one fails the listing.
    if (auto engine = lock_engine(*env.state); !engine) return error_reply(engine.error());
    const auto reply = audio::list_devices_reply_json(audio::softphone_list_devices_task(audio_host(env)));
    auto value = json::parse(reply);
    if (!value) return error_reply(value.error().message());
    return nlohmann::ordered_json(std::move(*value));
}

Reply softphone_audio_endpoints(const CommandEnv& env, NoArgs&) {
    return text_reply(audio::audio_endpoints_reply_json(audio::softphone_audio_endpoints_task(audio_host(env))));
}

Reply softphone_microphone_access(const CommandEnv&, PromptArgs&) {
    return text_reply(audio::softphone_microphone_access_task());
}

}  // namespace vyn::desktop::commands
