#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// What the exit request acts on, through what owns it.
class RunEventSteps {
  public:
    virtual ~RunEventSteps() = default;

    // Installs a downloaded automatic update in its on-exit mode (waiting at most 1 s for
    // the automatic-update lock); the error text on failure.
    virtual std::optional<std::string> install_automatic_update_on_exit() = 0;
    virtual void app_log(std::string_view level, std::string_view line) = 0;
};

// The host's run-event callback: acts on the exit request only, never holds the exit.
void on_run_event(platform::RunEvent event, RunEventSteps& steps);

}  // namespace vyn::desktop
