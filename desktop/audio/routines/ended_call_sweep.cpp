#include "desktop/audio/routines/ended_call_sweep.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "desktop/audio/routines/call_audio_routines.hpp"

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

std::expected<std::vector<std::string>, std::string> ended_call_ids(std::string_view call_list_json) {
    auto calls = json::read<std::vector<nlohmann::json>>(call_list_json);
    if (!calls) return std::unexpected(calls.error().message());
    std::vector<std::string> ids;
    for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        auto found_state = call.find("state");
        auto found_id = call.find("callId");
        if (found_state == call.end() || found_id == call.end()) continue;
        if (!found_state->is_string() || found_state->get_ref<const std::string&>() != "ended") continue;
        if (!found_id->is_string()) continue;
        ids.push_back(found_id->get_ref<const std::string&>());
    }
    return ids;
}

std::expected<void, std::string> sweep_ended_calls_from_json(EngineState& state, std::string_view call_list_json) {
    auto ids = ended_call_ids(call_list_json);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (const auto& id : *ids) release_call_host_data(state, id);
    return {};
}

void release_call_host_data(EngineState& state, std::string_view call_id) { audio::release_call_audio(state, call_id); }

}  // namespace vyn::desktop
