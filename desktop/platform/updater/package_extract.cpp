/*
 * Unpacks a package into an existing folder while holding its entries to that folder. For each
 * entry the path is trimmed, check_entry refuses unfit names, link targets and types, and
 * Unpacker::place makes the file, folder or link through descriptors opened beneath the root.
 * Links and folder modes are noted on the way, and finish, which must come after the last entry,
 * judges the links, sets the modes and flushes the file system. A failure leaves what was already
 * written in place, so the caller has to remove the folder.
 */
#include "desktop/platform/updater/package_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "desktop/platform/updater/package_archive.hpp"
#include "desktop/platform/updater/package_manifest.hpp"
#include "desktop/platform/updater/system_text.hpp"
#include "desktop/platform/updater/tree_beneath.hpp"

namespace vyn::desktop::platform {

namespace {

// A symbolic link's target, read from the folder holding the link, stays in the tree by
// its name. Only a first sieve: where it really leads is judged on the finished tree.
bool link_stays_inside(std::string_view entry_path, std::string_view link_target) {
    if (link_target.empty() || link_target.starts_with('/')) return false;
    const auto parent = std::filesystem::path(entry_path).parent_path();
    // For the entry "bin/x" the target "../lib/y" becomes "lib/y" and passes, while "../../y"
    // becomes "../y", which starts with ".." and is refused.
    const auto joined = (parent / std::filesystem::path(link_target)).lexically_normal();
    // An empty path has no first part, so this must come before begin() is dereferenced.
    if (joined.empty()) return false;
    const auto first = *joined.begin();
    return first != ".." && !joined.is_absolute();
}

// A hard link names its source as the archive does, so it loses the same leading "./" as entry
// paths: "./bin/x" then finds the file placed as "bin/x".
std::string without_dot_slash(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    return std::string(path);
}

// Judges an entry by its header alone, before anything is made for it. `bare` is the trimmed path
// that place will use too, while the error text quotes the name as the archive has it.
std::expected<void, std::string> check_entry(archive_entry& entry, std::string_view bare) {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("package entry \"{}\" {}", archive_entry_pathname(&entry), why));
    };
    if (!is_contained_relative_path(bare)) return refuse("leaves the installation folder");
    const auto type = archive_entry_filetype(&entry);
    // Asked before the type, because a hard link entry can report itself as a regular file. Its
    // source is a path from the top of the archive, whereas a symbolic link's target is read from
    // the link's own folder.
    if (const char* hard = archive_entry_hardlink(&entry)) {
        if (!is_contained_relative_path(without_dot_slash(hard))) return refuse("links outside the installation folder");
        return {};
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(&entry);
        if (!target || !link_stays_inside(bare, target)) return refuse("links outside the installation folder");
        return {};
    }
    // Devices, FIFOs and sockets are turned away here.
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("is not a file, a folder or a link");
    return {};
}

std::pair<std::string, std::string> split_parent(std::string_view path) {
    // "a/b/c" gives "a/b" and "c"; a plain "c" gives an empty parent, meaning the root itself.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(path)};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Writes the whole block at its own offset, going on after short writes. A write of 0 bytes counts
// as a failure, since repeating it could loop forever.
std::expected<void, std::string> write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const auto wrote = ::pwrite(fd, data, size, offset);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return std::unexpected(system_text());
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
        offset += wrote;
    }
    return {};
}

std::expected<void, std::string> write_file(archive& reader, archive_entry& entry, int folder, const std::string& name,
                                           mode_t mode) {
    // O_EXCL and O_NOFOLLOW make a name that already exists fail, so a repeated entry cannot
    // overwrite a file or write through a link placed earlier. The file stays at 0600 until its
    // data is complete.
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(system_text());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        // Each block brings its offset, as a sparse file is delivered without its gaps; writing
        // past the current end leaves a hole that reads as zeros.
        const int status = archive_read_data_block(&reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            const char* text = archive_error_string(&reader);
            return std::unexpected(std::string(text ? text : "unreadable archive"));
        }
        if (auto wrote = write_all_at(file.get(), static_cast<const char*>(block), size, offset); !wrote) return wrote;
    }
    // A sparse file may end in a hole that no block covers.
    if (archive_entry_size(&entry) > 0 && ::ftruncate(file.get(), archive_entry_size(&entry)) != 0)
        return std::unexpected(system_text());
    // fchmod is not subject to the umask, unlike the mode given to openat, so the file ends up
    // with exactly `mode`.
    if (::fchmod(file.get(), mode) != 0) return std::unexpected(system_text());
    return {};
}

// Makes the entries one by one and remembers what can be settled only on the finished tree. `root`
// is borrowed from extract_package and must stay open until finish returns.
struct Unpacker {
    int root;
    // Folder modes are set last, so a read-only folder still takes its entries.
    std::vector<std::pair<std::string, mode_t>> folder_modes{};
    // Every name a link entry made: judged by where it leads once all are in place.
    std::vector<std::string> links{};

    std::expected<void, std::string> place(archive& reader, archive_entry& entry, const std::string& path) {
        // The set-user-ID and set-group-ID bits are taken off, so 04755 becomes 0755; the sticky
        // bit stays.
        const mode_t mode = archive_entry_perm(&entry) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        const auto type = archive_entry_filetype(&entry);
        if (type == AE_IFDIR && !archive_entry_hardlink(&entry)) {
            auto folder = open_folder_beneath(root, path, true);
            if (!folder) return std::unexpected(folder.error());
            folder_modes.emplace_back(path, mode);
            return {};
        }
        const auto [parent_path, name] = split_parent(path);
        // Missing parents are made here, since an archive may list a file without its folder. Such
        // a folder gets no entry in folder_modes unless the archive also lists it.
        auto parent = open_folder_beneath(root, parent_path, true);
        if (!parent) return std::unexpected(parent.error());
        if (const char* hard = archive_entry_hardlink(&entry)) {
            const auto [source_parent, source_name] = split_parent(without_dot_slash(hard));
            // Nothing is created on the source side: a hard link must come after the entry it
            // names, or it fails.
            auto source_folder = open_folder_beneath(root, source_parent, false);
            if (!source_folder) return std::unexpected(source_folder.error());
            // Flags 0: a link to a symbolic link is that link again, never what it names.
            if (::linkat(source_folder->get(), source_name.c_str(), parent->get(), name.c_str(), 0) != 0)
                return std::unexpected(system_text());
            // A hard link to a symbolic link can lead elsewhere than the first name. If "a/l"
            // points to "../x" it leads to "x", but a hard link to it named "m" at the top reads
            // "../x" from the root and leads out.
            links.push_back(path);
            return {};
        }
        if (type == AE_IFLNK) {
            if (::symlinkat(archive_entry_symlink(&entry), parent->get(), name.c_str()) != 0)
                return std::unexpected(system_text());
            links.push_back(path);
            return {};
        }
        return write_file(reader, entry, parent->get(), name, mode);
    }

    std::expected<void, std::string> finish() {
        // Links are judged before the modes are set, as a mode without search permission could
        // block the lookup.
        for (const auto& path : links) {
            struct stat st {};
            // Looks at the name itself without following it. A hard link to a regular file is
            // therefore no symbolic link here and needs no further test.
            if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(system_text());
            if (S_ISLNK(st.st_mode) && !resolves_beneath(root, path))
                return std::unexpected(fmt::format("package entry \"{}\" links outside the installation folder", path));
        }
        // Backwards, so that a folder listed after its parent comes first: with "a" then "a/b",
        // giving "a" the mode 0600 first would put "a/b" out of reach.
        for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it) {
            auto folder = open_folder_beneath(root, it->first, false);
            if (!folder) return std::unexpected(folder.error());
            if (::fchmod(folder->get(), it->second) != 0) return std::unexpected(system_text());
        }
        // Everything unpacked reaches the disk before anyone may point `current` at it.
        if (::syncfs(root) != 0) return std::unexpected(fmt::format("cannot flush the new version: {}", system_text()));
        return {};
    }
};

}  // namespace

std::expected<void, std::string> extract_package(std::string_view bytes, const std::filesystem::path& target) {
    // The folder must already exist. Entries are placed relative to this descriptor, not by the
    // target's path.
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fmt::format("cannot open {}: {}", target.string(), system_text()));
    Unpacker unpacker{root.get()};
    auto walked = walk_tar_gz(bytes, [&](archive& reader, archive_entry& entry) -> std::expected<bool, std::string> {
        auto path = entry_relative_path(entry);
        while (path.ends_with('/')) path.pop_back();  // a folder entry may end in '/'
        // "./" arrives here empty and "." unchanged; the root already exists, so both are passed
        // over.
        if (path.empty() || path == ".") return true;  // the archive's own "./"
        if (auto checked = check_entry(entry, path); !checked) return std::unexpected(checked.error());
        if (auto placed = unpacker.place(reader, entry, path); !placed)
            return std::unexpected(fmt::format("package entry \"{}\" cannot be written: {}",
                                               archive_entry_pathname(&entry), placed.error()));
        return true;
    });
    if (!walked) return walked;
    // The visitor never asks to stop early, so a walk without an error has placed the whole
    // archive and the links can be judged.
    return unpacker.finish();
}

}  // namespace vyn::desktop::platform
