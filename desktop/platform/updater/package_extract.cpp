#include "desktop/platform/updater/package_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "desktop/platform/updater/package_archive.hpp"
#include "desktop/platform/updater/package_manifest.hpp"

namespace vyn::desktop::platform {

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

std::string writer_error(archive* writer) {
    const char* text = archive_error_string(writer);
    return text ? text : "cannot write the package's files";
}

// A symbolic link's target, read from the folder holding the link, stays in the tree.
bool link_stays_inside(std::string_view entry_path, std::string_view link_target) {
    if (link_target.empty() || link_target.starts_with('/')) return false;
    const auto parent = std::filesystem::path(entry_path).parent_path();
    const auto joined = (parent / std::filesystem::path(link_target)).lexically_normal();
    if (joined.empty()) return false;
    const auto first = *joined.begin();
    return first != ".." && !joined.is_absolute();
}

std::expected<void, std::string> check_entry(archive_entry& entry, const std::string& path) {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("package entry \"{}\" {}", archive_entry_pathname(&entry), why));
    };
    // A folder entry may end in '/'.
    std::string_view bare = path;
    while (bare.ends_with('/')) bare.remove_suffix(1);
    if (!is_contained_relative_path(bare)) return refuse("leaves the installation folder");
    const auto type = archive_entry_filetype(&entry);
    if (const char* hard = archive_entry_hardlink(&entry)) {
        std::string_view target = hard;
        while (target.starts_with("./")) target.remove_prefix(2);
        if (!is_contained_relative_path(target))
            return refuse("links outside the installation folder");
        return {};
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(&entry);
        if (!target || !link_stays_inside(bare, target))
            return refuse("links outside the installation folder");
        return {};
    }
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("is not a file, a folder or a link");
    return {};
}

}  // namespace

std::expected<void, std::string> extract_package(std::string_view bytes,
                                                 const std::filesystem::path& target) {
    std::error_code ec;
    // Resolved once, so the symlink check of the writer sees no link in our own prefix.
    const auto root = std::filesystem::canonical(target, ec);
    if (ec) return std::unexpected(ec.message());
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!writer) return std::unexpected(std::string("out of memory"));
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    auto walked = walk_tar_gz(
        bytes, [&](archive& reader, archive_entry& entry) -> std::expected<bool, std::string> {
            const auto path = entry_relative_path(entry);
            if (path.empty()) return true;  // the archive's own "./"
            if (auto checked = check_entry(entry, path); !checked)
                return std::unexpected(checked.error());
            archive_entry_set_pathname(&entry, (root / path).c_str());
            if (const char* hard = archive_entry_hardlink(&entry)) {
                std::string_view inside = hard;
                while (inside.starts_with("./")) inside.remove_prefix(2);
                archive_entry_set_hardlink(&entry, (root / inside).c_str());
            }
            archive_entry_set_perm(
                &entry, archive_entry_perm(&entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID));
            if (archive_write_header(writer.get(), &entry) < ARCHIVE_WARN) {
                return std::unexpected(writer_error(writer.get()));
            }
            if (archive_entry_size(&entry) > 0) {
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                for (;;) {
                    const int status = archive_read_data_block(&reader, &block, &size, &offset);
                    if (status == ARCHIVE_EOF) break;
                    if (status < ARCHIVE_WARN) {
                        const char* text = archive_error_string(&reader);
                        return std::unexpected(std::string(text ? text : "unreadable archive"));
                    }
                    if (archive_write_data_block(writer.get(), block, size, offset) <
                        ARCHIVE_WARN) {
                        return std::unexpected(writer_error(writer.get()));
                    }
                }
            }
            if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
                return std::unexpected(writer_error(writer.get()));
            return true;
        });
    if (!walked) return walked;
    // Folder modes and times are set at the close.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return std::unexpected(writer_error(writer.get()));
    return {};
}

}  // namespace vyn::desktop::platform
