#include "desktop/audio/routines/call_audio_start.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/audio/routines/call_audio_routines.hpp"

namespace vyn::desktop {

std::optional<std::string> audio_start_status_json(EngineState& state, std::string_view call_id) {
    engine::SharedEngine core;
    {
        auto engine = lock_engine(state);
        if (!engine) return engine.error();
        core = (**engine)->core();
    }
    auto failure = audio::start_call_audio_once(state, std::move(core), call_id);
    if (!failure) return std::nullopt;
    const std::string line = "native audio startup failed: " + *failure + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    auto parsed = json::parse(*failure);
    if (parsed && parsed->is_object()) {
        auto code = parsed->find("code");
        if (code != parsed->end() && code->is_string()) return failure;
    }
    return nlohmann::json{{"code", "audio_stream_start_failed"}, {"detail", *failure}}.dump();
}

void notify_audio_backend_call(EngineState& state, std::string_view call_id) {
    auto engine = lock_engine(state);
    if (!engine || !**engine || !state.audio) return;
    state.audio->start_audio_warm_up((**engine)->core(), true);
    state.audio->attach_call_capture((**engine)->core(), call_id, false);
}

void notify_audio_backend_dial(EngineState& state) {
    auto engine = lock_engine(state);
    if (!engine || !state.audio) return;
    state.audio->start_audio_warm_up((**engine)->core(), false);
    state.audio->start_ring_watch((**engine)->core());
}

void audio_backend_mark_call(EngineState& state, std::string_view call_id) {
    auto engine = lock_engine(state);
    if (!engine || !state.audio) return;
    state.audio->attach_call_capture((**engine)->core(), call_id, true);
}

}  // namespace vyn::desktop
