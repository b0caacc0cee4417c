#include "manifest/app_manifest.hpp"

namespace vyn::manifest {

namespace {

constexpr std::string_view kUpdateEndpoint =
    "https://updates.tovra.tech/api/softphone/releases/{{target}}/{{arch}}/{{current_version}}";

#ifdef VYN_UPDATE_PUBLIC_KEY
constexpr std::string_view kUpdatePublicKey = VYN_UPDATE_PUBLIC_KEY;
#else
// minisign public key file (comment line, then the Ed25519 key with its id), base64.
// A placeholder of the right shape: release builds set VYN_UPDATE_PUBLIC_KEY.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE0QTI1RTgzODBGNzM5ODcKUldTSE9mZUFnMTZpcEs3N05WZ"
    "0hYUnRjOTZGSm8zS3JzWTNhQk1pZUtxS1lYQmx1cTVadFlGZDcK";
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
