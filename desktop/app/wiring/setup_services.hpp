#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/host_state/app_handle.hpp"
#include "desktop/app/app_setup.hpp"
#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// What the set-up hook starts in the running host. The managed states, the event
// relay (ShellEventRelay) and the notifier (platform::DesktopNotifier) must be in
// `app`; every thread and task gets its own copy of the handle.
SetupServices host_setup_services(std::shared_ptr<AppHandle> app, platform::WindowShell& shell,
                                  const std::vector<std::string>& args);

}  // namespace vyn::desktop
