#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "manifest/app_identity.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::manifest {

// One window the shell creates at its ready event.
struct ManifestWindow {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    bool maximizable = false;
    bool centered = true;
};

inline constexpr std::array<std::string_view, 4> kDeepLinkSchemes{"tel", "sip", "sips", "tovra"};

// The front end's development server; only development builds grant it.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:5175";

// The fixed configuration the shell is assembled from.
struct AppManifest {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::vector<ManifestWindow> windows;
    std::array<std::string_view, 4> deep_link_schemes;
    std::string_view update_endpoint;
    std::string_view update_public_key;
};

AppManifest build_manifest();

}  // namespace vyn::manifest
