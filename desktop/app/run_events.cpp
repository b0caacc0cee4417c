#include "desktop/app/run_events.hpp"

namespace vyn::desktop {

void on_run_event(platform::RunEvent event, const RunEventServices& services) {
    if (event != platform::RunEvent::exit_requested || !services.install_automatic_update_on_exit) return;
    if (auto error = services.install_automatic_update_on_exit(); error && services.app_log) {
        services.app_log("WARN", "automatic update on quit: " + *error);
    }
}

}  // namespace vyn::desktop
