#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

struct RunEventServices {
    // Installs a downloaded automatic update in its on-exit mode (waiting at most 1 s for
    // the automatic-update lock); the error text on failure.
    std::function<std::optional<std::string>()> install_automatic_update_on_exit;
    std::function<void(std::string_view level, std::string_view line)> app_log;
};

// The host's run-event callback: acts on the exit request only, never holds the exit.
void on_run_event(platform::RunEvent event, const RunEventServices& services);

}  // namespace vyn::desktop
