#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vyn::desktop::platform {

// The binary a process runs, read from /proc/<pid>/exe ("self" for this process). When
// a package manager has replaced the file underneath the running process the kernel
// reads the link back with " (deleted)" appended; the path it was started from is
// answered instead, so a replaced binary still names its installation. None when the
// link cannot be read.
std::optional<std::filesystem::path> process_executable(std::string_view pid = "self");

// The path without the kernel's suffix when `link_target` carries it and `running`
// (the inode behind /proc/<pid>/exe) is not the file of that name; otherwise unchanged.
std::filesystem::path without_deleted_suffix(const std::filesystem::path& link_target,
                                             const std::filesystem::path& running);

}  // namespace vyn::desktop::platform
