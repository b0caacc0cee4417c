#include "desktop/app/ended_call_sweep.hpp"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/call_table_ops.hpp"
#include "core/json/reader.hpp"
#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop {

std::expected<void, std::string> sweep_ended_calls(EngineState& state) {
    std::string call_list;
    {
        auto engine = lock_engine(state);
        if (!engine) return std::unexpected(engine.error());
        call_list = engine::serialize_call_snapshot(*(**engine)->core());
    }
    return sweep_ended_calls_from_json(state, call_list);
}

std::expected<void, std::string> sweep_ended_calls_from_json(EngineState& state, std::string_view call_list_json) {
    auto calls = json::read<std::vector<nlohmann::json>>(call_list_json);
    if (!calls) return std::unexpected(calls.error().message());
    for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        auto found_state = call.find("state");
        auto found_id = call.find("callId");
        if (found_state == call.end() || found_id == call.end()) continue;
        if (!found_state->is_string() || found_state->get_ref<const std::string&>() != "ended") continue;
        if (!found_id->is_string()) continue;
        release_call_host_data(state, found_id->get_ref<const std::string&>());
    }
    return {};
}

void release_call_host_data(EngineState& state, std::string_view call_id) {
    const std::string id(call_id);
    bool had_audio = lock_pending_audio_calls(state)->erase(id) > 0;
    // A failed start leaves an entry in the backend that only a stop removes.
    bool had_failed_start = lock_failed_audio_calls(state)->erase(id) > 0;
    std::optional<std::string> held_call;
    {
        auto pairs = lock_attended_pairs(state);
        for (const auto& [held, consultation] : *pairs) {
            if (consultation == id) {
                held_call = held;
                break;
            }
        }
        std::erase_if(*pairs, [&](const auto& pair) { return pair.first == id || pair.second == id; });
    }
    if (!state.audio) return;
    if (held_call) state.audio->move_capture_to_call(id, *held_call);
    if (had_audio || had_failed_start) state.audio->stop_call_audio(id);
}

}  // namespace vyn::desktop
