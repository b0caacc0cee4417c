#pragma once

#include <filesystem>
#include <optional>

namespace vyn::desktop::integration {

// Where the per-user installation keeps its versions: <data home>/tech.tovra.softphone/app
// with versions/<v>/ and the link `current` to the running one.
std::filesystem::path install_root(const std::filesystem::path& data_home);

// The path that keeps starting the application after an update: for a binary under
// <install root>/versions/<v>/ the same file through `current`, otherwise the binary
// itself. Both paths canonical.
std::filesystem::path stable_executable_path(const std::filesystem::path& executable,
                                             const std::filesystem::path& data_home);

// Whether the binary runs from the per-user installation.
bool in_install_layout(const std::filesystem::path& executable, const std::filesystem::path& data_home);

// The canonical path of the running binary (/proc/self/exe), if it can be read.
std::optional<std::filesystem::path> running_executable();

}  // namespace vyn::desktop::integration
