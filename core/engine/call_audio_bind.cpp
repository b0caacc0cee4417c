#include "core/engine/call_audio_bind.hpp"

namespace vyn::engine {

void bind_call_audio(EngineCore& engine, std::string_view call_id, media::MediaSession& session) {
    const auto selected = engine.selected_audio_devices.input.copy();
    media::CallAudioBinding binding{std::string(call_id),
                                    engine.audio_device_resolver.resolve(selected)};
    session.audio_binding.with(
        [&](std::optional<media::CallAudioBinding>& slot) { slot = std::move(binding); });
}

}  // namespace vyn::engine
