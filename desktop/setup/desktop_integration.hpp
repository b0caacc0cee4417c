#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/host_state/host.hpp"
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

// The set-up hook's steps that are the desktop integration's, on the main thread once
// the windows exist. Desktop set-up builds the window, tray and shortcut runtime, makes
// the Host's desktop host and global keys, and registers the link schemes.
void desktop_setup(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                   const std::vector<std::string>& args);
// The link intake at launch: classifies and handles the links of one source.
void route_incoming_links(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                          const std::vector<std::string>& links);
// The hand-over listener: links a later launch passes on reach the intake.
void register_open_url_handler(const std::shared_ptr<Host>& host, platform::WindowShell& shell);
// The links this launch was started with, as the deep-link facility has them.
std::optional<std::vector<std::string>> current_deep_links(const Host& host);
// The launch-at-login job: turns launch at login on for a first start.
void ensure_launch_at_login_default(const Host& host);

}  // namespace vyn::desktop::setup
