/*
 * Fills the Host with its shared states in a fixed order and records their names in the trace. A
 * name is added only after its state is made, so if a step throws, the trace ends at the last one
 * that succeeded.
 */
#include "desktop/app/wiring/host_states.hpp"

#include <utility>

#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/meeting_origins.hpp"

namespace vyn::desktop {

void make_host_states(Host& host, std::unique_ptr<engine::SoftphoneEngine> softphone,
                      audio::SharedCallAudioBackend audio, std::vector<std::string>& trace,
                      const std::function<void(Host&)>& integration_parts) {
    host.update = std::make_shared<update::UpdateState>();
    trace.emplace_back("UpdateState");
    // An empty function is skipped, since calling it would throw. One that is given must make both
    // states named below.
    if (integration_parts) {
        integration_parts(host);
        trace.emplace_back("LinkState");
        trace.emplace_back("LaunchState");
    }
    host.meetings = std::make_shared<integration::MeetingState>();
    trace.emplace_back("MeetingState");
    host.desktop = std::shared_ptr<integration::DesktopState>(integration::desktop_state_new());
    trace.emplace_back("DesktopState");
    host.inbound = std::make_shared<InboundState>();
    trace.emplace_back("InboundState");
    // Takes over the audio backend and the engine, so neither argument is usable afterwards.
    host.engine = std::make_shared<EngineState>(std::move(audio), std::move(softphone));
    trace.emplace_back("EngineState");
}

}  // namespace vyn::desktop
