#include "desktop/app/wiring/host_states.hpp"

#include <utility>

#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/meeting_origins.hpp"

namespace vyn::desktop {

void manage_host_states(AppHandle& app, std::unique_ptr<engine::SoftphoneEngine> softphone,
                        audio::SharedCallAudioBackend audio, std::vector<std::string>& trace,
                        const std::function<void(AppHandle&)>& integration_states) {
    app.manage(std::make_shared<update::UpdateState>());
    trace.emplace_back("UpdateState");
    if (integration_states) {
        integration_states(app);
        trace.emplace_back("LinkState");
        trace.emplace_back("LaunchState");
    }
    app.manage(std::make_shared<integration::MeetingState>());
    trace.emplace_back("MeetingState");
    app.manage(std::shared_ptr<integration::DesktopState>(integration::desktop_state_new()));
    trace.emplace_back("DesktopState");
    app.manage(std::make_shared<InboundState>());
    trace.emplace_back("InboundState");
    app.manage(std::make_shared<EngineState>(std::move(audio), std::move(softphone)));
    trace.emplace_back("EngineState");
}

}  // namespace vyn::desktop
