#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/updater/shell_updater.hpp"

namespace vyn::desktop::update {

// The Linux ShellUpdater when the running binary lies in the per-user layout of
// `folders`. A binary anywhere else (or no folders) gets none, so
// installing answers "self-update is not available for this installation". `args`, argv[0]
// included, are what a relaunch starts with: this process's, less a launch link.
std::shared_ptr<platform::ShellUpdater> make_shell_updater(const platform::KnownFolders* folders,
                                                         const std::vector<std::string>& args);

}  // namespace vyn::desktop::update
