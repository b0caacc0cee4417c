#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/host_state/host.hpp"
#include "desktop/host_state/setup_hook_services.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/platform/single_instance/single_instance.hpp"

namespace vyn::desktop::setup {

// Makes the Host's parts the desktop integration keeps for the whole run: LinkState,
// LaunchState, the deep-link facility (with the links of this launch) and the XDG
// facilities (known folders, autostart for the stable executable path, settings
// launcher). DesktopState is made with the host's other states.
void make_integration_parts(Host& host, const std::vector<std::string>& args);

// The "windows-flavour-guard" plugin's set-up, before the single-instance hand-over:
// the exit code (0) when this launch is blocked, after the edition dialog.
std::optional<int> check_edition_plugin(Host& host);

// The single-instance callback (on the facility's thread): the launch is checked and
// forwarded on the main loop.
void on_second_launch(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                      platform::SecondLaunch launch);

// Binds desktop set-up, the link intake at launch, the hand-over listener, the links of
// this launch and the launch-at-login job into the set-up hook's services.
void bind_integration_services(SetupServices& services, const std::shared_ptr<Host>& host,
                               platform::WindowShell& shell, const std::vector<std::string>& args);

}  // namespace vyn::desktop::setup
