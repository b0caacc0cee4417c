#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/app_handle.hpp"
#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop {

// Registers the host's managed states in start-up order: UpdateState, then the desktop
// integration's link and launch-at-login states (`integration_states`, when given),
// MeetingState, DesktopState, InboundState, then EngineState holding the audio backend
// and the engine. `trace` receives the name of each state registered.
void manage_host_states(AppHandle& app, std::unique_ptr<engine::SoftphoneEngine> softphone,
                        audio::SharedCallAudioBackend audio, std::vector<std::string>& trace,
                        const std::function<void(AppHandle&)>& integration_states = {});

}  // namespace vyn::desktop
