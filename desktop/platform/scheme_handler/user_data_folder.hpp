#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vyn::desktop::platform {

// $XDG_DATA_HOME (or ~/.local/share): where the desktop looks for the user's own desktop
// entries and icons. A relative value is ignored, as the base directory rules say.
std::expected<std::filesystem::path, std::string> user_data_folder();

}  // namespace vyn::desktop::platform
