/*
 * Reads the package once, verifies those bytes in memory and returns the same buffer, so a later
 * change to the file cannot alter what the caller received.
 */
#include "desktop/update/downloaded_package.hpp"

#include <cerrno>

#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"
#include "desktop/update/package_verification.hpp"
#include "manifest/app_manifest.hpp"

namespace vyn::desktop::update {

std::expected<std::string, std::string> read_verified_package(const std::filesystem::path& path,
                                                              const UpdateRelease& release) {
    auto bytes = store::read_optional_file(path, "");
    if (!bytes) return std::unexpected(bytes.error());
    // A missing file is an empty optional rather than a read error, so it gets the system's own
    // "not found" text here.
    if (!*bytes) return std::unexpected(store::os_error_text(ENOENT));
    auto key = updater_public_key(updater_plugin_config(manifest::build_manifest()));
    if (!key) return std::unexpected(key.error());
    if (auto verified = verify_update_package(**bytes, release.signature, *key, release_sha256(release.raw_release));
        !verified)
        return std::unexpected("verify-failed: " + verified.error());
    return std::move(**bytes);
}

}  // namespace vyn::desktop::update
