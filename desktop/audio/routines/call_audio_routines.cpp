#include "desktop/audio/routines/call_audio_routines.hpp"

#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::audio {

std::optional<std::string> start_call_audio_once(desktop::EngineState& state, engine::SharedEngine engine,
                                                 std::string_view call_id) {
    const std::string id(call_id);
    {
        auto pending = desktop::lock_pending_audio_calls(state);
        if (!pending->insert(id).second) return std::nullopt;
    }
    if (!state.audio) return std::nullopt;
    auto failure = state.audio->start_call_audio(std::move(engine), id);
    if (!failure) return std::nullopt;
    {
        auto pending = desktop::lock_pending_audio_calls(state);
        pending->erase(id);
    }
    {
        auto failed = desktop::lock_failed_audio_calls(state);
        failed->insert(id);
    }
    state.audio->mark_call_audio_failed(id);
    return failure;
}

void release_call_audio(desktop::EngineState& state, std::string_view call_id) {
    const std::string id(call_id);
    bool started = false;
    {
        auto pending = desktop::lock_pending_audio_calls(state);
        started = pending->erase(id) > 0;
    }
    {
        auto failed = desktop::lock_failed_audio_calls(state);
        started = failed->erase(id) > 0 || started;
    }
    std::optional<std::string> linked;
    {
        auto pairs = desktop::lock_attended_pairs(state);
        auto& map = *pairs;
        for (const auto& [held, consultation] : map) {
            if (consultation == id) {
                linked = held;  // the consultation ends: the held call gets the microphone back
                break;
            }
        }
        std::erase_if(map, [&](const auto& entry) { return entry.first == id || entry.second == id; });
    }
    if (!state.audio) return;
    if (linked) state.audio->move_capture_to_call(id, *linked);
    if (started) state.audio->stop_call_audio(id);
}

}  // namespace vyn::audio
