#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/host_state/host.hpp"
#include "desktop/app/app_setup.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// What the set-up hook starts in the running host. The states, the event emitter, the
// notifier and the command host must be parts of `host`; every thread and task gets
// its own copy of the pointer.
SetupServices host_setup_services(std::shared_ptr<Host> host, platform::WindowShell& shell,
                                  const std::vector<std::string>& args);

}  // namespace vyn::desktop
