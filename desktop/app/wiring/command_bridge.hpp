#pragma once

#include <memory>

#include "desktop/host_state/host.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// The shell's handler for the page's commands: hands each one to the command
// dispatcher with the Host, and the dispatcher's one answer back to
// the page as JSON text.
platform::InvokeHandler command_dispatcher(std::shared_ptr<Host> host);

}  // namespace vyn::desktop
