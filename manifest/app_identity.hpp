#pragma once

#include <string_view>

namespace vyn::manifest {

inline constexpr std::string_view kProductName = "VYN Softphone";
inline constexpr std::string_view kAppVersion = "0.2.57";
inline constexpr std::string_view kAppIdentifier = "tech.tovra.softphone";
inline constexpr std::string_view kPackageName = "tovra-vyn-softphone";
// The platform word the host reports to the service (quality reports, diagnostics).
inline constexpr std::string_view kPlatformName = "linux";

}  // namespace vyn::manifest
