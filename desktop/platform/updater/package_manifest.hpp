#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace vyn::desktop::platform {

inline constexpr std::string_view kNotAnInstaller =
    "update package is not an installer for this application";

// The file at the top of a package that says what it installs.
inline constexpr std::string_view kPackageManifestName = "update-manifest.json";

// What a package says of itself: the application it installs, its version, and where
// its executable lies inside the package.
struct PackageManifest {
    std::string identifier;
    std::string version;
    std::string executable;
};

inline auto json_describe(json::tag_t<PackageManifest>) {
    return json::record<PackageManifest>(
        "PackageManifest", json::required("identifier", &PackageManifest::identifier),
        json::required("version", &PackageManifest::version),
        json::required("executable", &PackageManifest::executable));
}

// A relative path that stays below its folder: not empty, not absolute, no "." or ".."
// part and no empty part.
bool is_contained_relative_path(std::string_view path);

// The manifest of the package `bytes` (gzip + tar) when it installs `identifier` at
// exactly `version`: the signed bytes name the version they may be installed as, so an
// older signed package cannot pass for a newer release. Anything else, an unreadable
// archive included, fails "update package is not an installer for this application".
std::expected<PackageManifest, std::string> read_package_manifest(std::string_view bytes,
                                                                  std::string_view identifier,
                                                                  std::string_view version);

}  // namespace vyn::desktop::platform
