#pragma once

#include <memory>

#include "desktop/host_state/app_handle.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// The shell's handler for the page's commands: hands each one to the command
// dispatcher with the application handle, and the dispatcher's one answer back to
// the page as JSON text.
platform::InvokeHandler command_dispatcher(std::shared_ptr<AppHandle> app);

}  // namespace vyn::desktop
