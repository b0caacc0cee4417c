#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/env.hpp"
#include "desktop/host_state/setup_hook_services.hpp"

namespace vyn::desktop {

// The value of `--<switch>=` among the arguments (program path first), if given.
std::optional<std::string> switch_value(const std::vector<std::string>& args, std::string_view name);

// Raised when a thread the hook must have cannot be started: main writes the message
// and ends the process with the code (a lab journey's failure ends it with 1).
struct FatalSetupError {
    std::string message;
    int exit_code = 101;
};

// Runs once at the shell's ready event, after the main window exists; starts and forgets.
// Returns the fatal error when a required thread could not start.
std::optional<FatalSetupError> app_setup(const SetupServices& services, const std::vector<std::string>& args,
                                         const runtime::Env& env);

}  // namespace vyn::desktop
