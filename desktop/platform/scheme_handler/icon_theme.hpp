#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "manifest/app_icon/app_icon.hpp"

namespace vyn::desktop::platform {

// $XDG_DATA_HOME/icons (or ~/.local/share/icons): the user's icon theme folder, where
// the desktop looks up the icon a desktop entry names.
std::expected<std::filesystem::path, std::string> user_icon_folder();

// Puts each image at hicolor/<n>x<n>/apps/<name>.png under the user's icon folder,
// writing only files whose bytes differ.
std::expected<void, std::string> install_theme_icons(std::string_view name,
                                                     std::span<const manifest::AppIconImage> images);

}  // namespace vyn::desktop::platform
