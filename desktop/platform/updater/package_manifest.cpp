/*
 * Finds the manifest inside a gzip + tar package held in memory and accepts it only for the
 * expected application and version. A callback given to the archive walk picks out the manifest
 * entry and copies its bytes; the text is then parsed as JSON and its fields are checked. Every
 * failure comes back as the same text, so a caller cannot tell a damaged archive from a mismatched
 * manifest.
 */
#include "desktop/platform/updater/package_manifest.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>

#include "core/json/reader.hpp"
#include "desktop/platform/updater/package_archive.hpp"

namespace vyn::desktop::platform {

namespace {

// A manifest is a few hundred bytes; a huge one is no manifest of ours.
constexpr la_int64_t kManifestLimit = 64 * 1024;

// The version becomes a folder name under versions/.
bool is_version_folder_name(std::string_view version) {
    // Refusing a leading dot rules out "." and ".." as well as hidden folders.
    if (version.empty() || version.starts_with('.')) return false;
    for (char c : version) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::expected<std::string, std::string> read_entry_data(archive& reader, archive_entry& entry) {
    // The declared size is tested before the buffer is allocated, so an entry cannot ask for more
    // than the limit.
    if (archive_entry_filetype(&entry) != AE_IFREG || archive_entry_size(&entry) > kManifestLimit) {
        return std::unexpected(std::string(kNotAnInstaller));
    }
    std::string data(static_cast<std::size_t>(archive_entry_size(&entry)), '\0');
    std::size_t filled = 0;
    // One call may deliver fewer bytes than asked. Zero here means the data ended before the
    // declared size, so it fails like a read error.
    while (filled < data.size()) {
        const la_ssize_t got =
            archive_read_data(&reader, data.data() + filled, data.size() - filled);
        if (got <= 0) return std::unexpected(std::string(kNotAnInstaller));
        filled += static_cast<std::size_t>(got);
    }
    return data;
}

}  // namespace

bool is_contained_relative_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return false;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

std::expected<PackageManifest, std::string> read_package_manifest(std::string_view bytes,
                                                                  std::string_view identifier,
                                                                  std::string_view version) {
    std::optional<std::string> text;
    auto walked = walk_tar_gz(
        bytes, [&](archive& reader, archive_entry& entry) -> std::expected<bool, std::string> {
            if (entry_relative_path(entry) != kPackageManifestName) return true;
            auto data = read_entry_data(reader, entry);
            if (!data) return std::unexpected(data.error());
            text = std::move(*data);
            return false;
        });
    // A walk that ends without meeting the manifest leaves `text` unset.
    if (!walked || !text) return std::unexpected(std::string(kNotAnInstaller));
    auto manifest = json::read<PackageManifest>(*text);
    if (!manifest || manifest->identifier != identifier || manifest->version != version ||
        !is_version_folder_name(manifest->version) ||
        !is_contained_relative_path(manifest->executable)) {
        return std::unexpected(std::string(kNotAnInstaller));
    }
    return std::move(*manifest);
}

}  // namespace vyn::desktop::platform
