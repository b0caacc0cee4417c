#include "desktop/audio/routines/unregister_blocking.hpp"

#include <set>
#include <string>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop {

void drain_engine_pending_map(EngineState& state) {
    std::set<std::string> taken;
    taken.swap(*lock_pending_audio_calls(state));
    {
        // A failed start's backend entry needs its stop as well.
        auto failed = lock_failed_audio_calls(state);
        taken.insert(failed->begin(), failed->end());
        failed->clear();
    }
    lock_attended_pairs(state)->clear();
    if (!state.audio) return;
    state.audio->flush_ringback_summaries();
    for (const auto& call_id : taken) state.audio->stop_call_audio(call_id);
}

std::expected<void, std::string> unregister_blocking(EngineState& state) {
    drain_engine_pending_map(state);
    auto engine = lock_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto result = (**engine)->run(engine::engine_unregister((**engine)->core()));
    if (!result) return std::unexpected(result.error().text());
    return {};
}

}  // namespace vyn::desktop
