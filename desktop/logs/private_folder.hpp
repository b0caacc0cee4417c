#pragma once

#include <filesystem>

namespace vyn::desktop::logs {

// Creates `folder` with every missing parent, each new one 0700 (folders that exist
// keep their mode). 0 when the folder exists afterwards, else the errno of the failure.
int make_private_folders(const std::filesystem::path& folder) noexcept;

}  // namespace vyn::desktop::logs
