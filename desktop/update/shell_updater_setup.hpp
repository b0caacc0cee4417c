#pragma once

#include <string>
#include <vector>

#include "desktop/host_state/app_handle.hpp"

namespace vyn::desktop::update {

// Registers the Linux ShellUpdater when the running binary lies in the per-user layout
// (the known folders must be registered first). A binary anywhere else gets none, so
// installing answers "self-update is not available for this installation". `args`, argv[0]
// included, are what a relaunch starts with: this process's, less a launch link.
void manage_shell_updater(AppHandle& app, const std::vector<std::string>& args);

}  // namespace vyn::desktop::update
