#pragma once

#include <filesystem>

namespace vyn::desktop::platform {

// create_private_folder (known_folders.hpp) for callers that word the failure
// themselves or must not throw: 0 when the folder is there and private afterwards,
// else the errno of the failing call.
int make_private_folder(const std::filesystem::path& folder) noexcept;

}  // namespace vyn::desktop::platform
