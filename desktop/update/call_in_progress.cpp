#include "desktop/update/call_in_progress.hpp"

#include "core/engine/softphone_engine.hpp"
#include "core/json/reader.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::update {

std::expected<bool, std::string> snapshot_shows_call(std::string_view snapshot_json) {
    auto calls = json::read<std::vector<nlohmann::json>>(snapshot_json);
    if (!calls) return std::unexpected(calls.error().message());
    for (const auto& call : *calls) {
        if (!call.is_object()) return true;
        auto state = call.find("state");
        if (state == call.end() || !state->is_string()) return true;
        const auto& word = state->get_ref<const std::string&>();
        if (word != "ended" && word != "idle") return true;
    }
    return false;
}

std::expected<bool, std::string> call_in_progress(const Host& host) {
    if (update_state(host).call_busy.load()) return true;
    EngineState& engine_state = required(host.engine, "EngineState");
    std::string snapshot;
    {
        auto guard = lock_engine(engine_state);
        if (!guard) return std::unexpected(guard.error());
        engine::EngineCore& core = *(**guard)->core();
        // The user agent keeps a dialog the far end ended (a BYE, a declined call) until
        // the next dial or hang-up of its own; counted as a call, it would hold every
        // download and automatic update back until then.
        if (engine::has_live_dialog(core)) return true;
        snapshot = engine::serialize_call_snapshot(core);
    }
    return snapshot_shows_call(snapshot);
}

}  // namespace vyn::desktop::update
