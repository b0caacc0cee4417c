#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/platform/updater/unique_fd.hpp"

namespace vyn::desktop::platform {

// Path walks inside an unpacked version, relative to the descriptor of its root. A
// package is judged by what its names lead to on disk, not by how they read: every
// walk that opens or creates refuses a symbolic link in any component, so nothing it
// does can land outside the root.

// The folder at `relative` ("" is the root itself), made (0700) where missing when
// `create`; errors name the component that is a link or not a folder.
std::expected<UniqueFd, std::string> open_folder_beneath(int root_fd, std::string_view relative, bool create);

// The file at `relative`, opened read-only with no link followed in any component.
std::expected<UniqueFd, std::string> open_file_beneath(int root_fd, std::string_view relative);

// Whether `relative` resolves, following the links already on disk the way the kernel
// would, without ever climbing above the root (an absolute link target or a ".." at the
// root fails). A part that does not exist is taken by its name from there on.
bool resolves_beneath(int root_fd, std::string_view relative);

}  // namespace vyn::desktop::platform
