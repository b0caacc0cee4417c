#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/engine/engine_core.hpp"

namespace vyn::desktop::commands {

// The call's media session, looked up under the session map's lock (released before
// the session is read); null when the call has none.
inline std::shared_ptr<media::MediaSession> find_media_session(engine::EngineCore& core, std::string_view call_id) {
    return core.media_sessions.with([&](const engine::MediaSessionMap& sessions) -> std::shared_ptr<media::MediaSession> {
        auto found = sessions.find(std::string(call_id));
        return found == sessions.end() ? nullptr : found->second;
    });
}

}  // namespace vyn::desktop::commands
