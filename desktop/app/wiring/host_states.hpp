#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/audio/call_audio_backend.hpp"

namespace vyn::desktop {

// Makes the Host's shared states in start-up order: UpdateState, then the desktop
// integration's link and launch-at-login states (`integration_parts`, when given),
// MeetingState, DesktopState, InboundState, then EngineState holding the audio backend
// and the engine. `trace` receives the name of each state made.
void make_host_states(Host& host, std::unique_ptr<engine::SoftphoneEngine> softphone,
                      audio::SharedCallAudioBackend audio, std::vector<std::string>& trace,
                      const std::function<void(Host&)>& integration_parts = {});

}  // namespace vyn::desktop
