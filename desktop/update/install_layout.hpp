#pragma once

#include <filesystem>
#include <optional>

#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::update {

// The per-user installation the updater can replace:
//
//   <local data>/app/versions/<version>/...   one folder per installed version
//   <local data>/app/current -> versions/<v>  the version that starts
//
// Desktop entries, autostart and relaunches name the executable through `current`, so
// they stay valid when an update swaps the link.
struct InstallLayout {
    std::filesystem::path app_root;  // <local data>/app

    std::filesystem::path versions() const { return app_root / "versions"; }
    std::filesystem::path current() const { return app_root / "current"; }
    std::filesystem::path version_folder(std::string_view version) const { return versions() / version; }
};

// The layout under the local data folder, none when that folder cannot be resolved.
std::optional<InstallLayout> install_layout(const platform::KnownFolders& folders);

// The running binary, symbolic links resolved (/proc/self/exe); after the file was
// replaced underneath the process, the path it was started from.
std::optional<std::filesystem::path> running_executable();

// The executable's path through `current` when `executable` lies inside a version
// folder of the layout (app/versions/<v>/bin/x gives app/current/bin/x); none for a
// binary anywhere else (a distribution package, a build folder), which the updater
// cannot replace.
std::optional<std::filesystem::path> stable_executable_path(const InstallLayout& layout,
                                                            const std::filesystem::path& executable);

// The same for the running binary under the user's folders.
std::optional<std::filesystem::path> stable_executable_path(const platform::KnownFolders& folders);

}  // namespace vyn::desktop::update
