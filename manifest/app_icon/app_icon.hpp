#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "manifest/app_identity.hpp"

namespace vyn::manifest {

// One size of the application icon: a square PNG image.
struct AppIconImage {
    int size = 0;
    std::span<const std::uint8_t> png;
};

// The application icon at 16 to 512 pixels, smallest first, drawn from app-icon.svg
// when the program is built.
std::span<const AppIconImage> app_icon_images();

// The name of the icon in the desktop's icon theme, as the desktop entry's Icon= names it.
inline constexpr std::string_view kAppIconName = kAppIdentifier;

}  // namespace vyn::manifest
