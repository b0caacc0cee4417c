/*
 * Reacts to an exit request by trying the pending update install; a failure is only logged as a
 * warning.
 */
#include "desktop/app/run_events.hpp"

namespace vyn::desktop {

void on_run_event(platform::RunEvent event, RunEventSteps& steps) {
    if (event != platform::RunEvent::exit_requested) return;
    if (auto error = steps.install_automatic_update_on_exit()) {
        steps.app_log("WARN", "automatic update on quit: " + *error);
    }
}

}  // namespace vyn::desktop
