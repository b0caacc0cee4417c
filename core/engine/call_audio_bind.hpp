#pragma once

#include <string_view>

#include "core/engine/engine_core.hpp"
#include "core/media/media_session.hpp"

namespace vyn::engine {

// Resolves the engine's selected microphone through the installed resolver (within its
// budget) and installs the call's audio binding in the session.
void bind_call_audio(EngineCore& engine, std::string_view call_id, media::MediaSession& session);

}  // namespace vyn::engine
