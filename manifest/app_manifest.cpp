#include "manifest/app_manifest.hpp"

namespace vyn::manifest {

namespace {

constexpr std::string_view kUpdateEndpoint =
    "https://updates.tovra.tech/api/softphone/releases/{{target}}/{{arch}}/{{current_version}}";

// The minisign public key file (comment line, then the Ed25519 key with its id) in
// base64, from the build's setting; empty in a build without one, whose updates are off.
#ifdef VYN_UPDATE_PUBLIC_KEY
constexpr std::string_view kUpdatePublicKey = VYN_UPDATE_PUBLIC_KEY;
#else
constexpr std::string_view kUpdatePublicKey = "";
#endif

}  // namespace

AppManifest build_manifest() {
    return AppManifest{
        .product_name = kProductName,
        .version = kAppVersion,
        .identifier = kAppIdentifier,
        .package_name = kPackageName,
        .windows = {ManifestWindow{
            .label = kMainLabel,
            .page = "index.html",
            .title = kProductName,
            .width = 380,
            .height = 640,
            .visible = false,
            .decorated = false,
            .resizable = false,
            .maximizable = false,
            .centered = true,
        }},
        .deep_link_schemes = kDeepLinkSchemes,
        .update_endpoint = kUpdateEndpoint,
        .update_public_key = kUpdatePublicKey,
    };
}

}  // namespace vyn::manifest
