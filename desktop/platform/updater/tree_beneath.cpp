/*
 * Walks relative paths below a root descriptor, one component at a time. The opening functions
 * hold a descriptor for the folder reached so far and open the next name relative to it, refusing
 * links. resolves_beneath opens nothing: it follows links itself on a list of names and reports
 * whether the path would climb above the root. The caller keeps ownership of the root descriptor
 * throughout.
 */
#include "desktop/platform/updater/tree_beneath.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace vyn::desktop::platform {

namespace {

// Linux's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Empty parts vanish, so "a//b/" gives "a" and "b". A leading slash vanishes too, so an absolute
// path must be recognised before it is split.
std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

std::expected<UniqueFd, std::string> open_child_folder(int parent, const std::string& name, bool create,
                                                       std::string_view relative) {
    // O_NOFOLLOW guards only the last component of a path, which is enough because `name` is a
    // single part.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd child(::openat(parent, name.c_str(), flags));
    if (!child && errno == ENOENT && create) {
        // EEXIST means something appeared under the name since the first open; the second open
        // decides whether it is a folder.
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(fmt::format("cannot create \"{}\": {}", relative, std::strerror(errno)));
        child = UniqueFd(::openat(parent, name.c_str(), flags));
    }
    if (child) return child;
    if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(fmt::format("\"{}\" passes through a link or a file", relative));
    return std::unexpected(fmt::format("cannot open \"{}\": {}", relative, std::strerror(errno)));
}

}  // namespace

std::expected<UniqueFd, std::string> open_folder_beneath(int root_fd, std::string_view relative, bool create) {
    // The walk starts on a duplicate because `at` closes what it holds, and the caller's root must
    // stay open.
    UniqueFd at(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!at) return std::unexpected(std::string(std::strerror(errno)));
    for (const auto& part : parts_of(relative)) {
        if (part == "." || part == "..")
            return std::unexpected(fmt::format("\"{}\" leaves the installation folder", relative));
        auto child = open_child_folder(at.get(), part, create, relative);
        if (!child) return std::unexpected(child.error());
        // The assignment closes the parent, so one folder of the walk stays open between steps.
        at = std::move(*child);
    }
    return at;
}

std::expected<UniqueFd, std::string> open_file_beneath(int root_fd, std::string_view relative) {
    auto parts = parts_of(relative);
    if (parts.empty()) return std::unexpected(fmt::format("\"{}\" names no file", relative));
    const auto name = parts.back();
    parts.pop_back();
    auto folder = open_folder_beneath(root_fd, joined(parts), false);
    if (!folder) return std::unexpected(folder.error());
    if (name == "." || name == "..")
        return std::unexpected(fmt::format("\"{}\" leaves the installation folder", relative));
    UniqueFd file(::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        if (errno == ELOOP) return std::unexpected(fmt::format("\"{}\" is a link", relative));
        return std::unexpected(fmt::format("cannot open \"{}\": {}", relative, std::strerror(errno)));
    }
    return file;
}

bool resolves_beneath(int root_fd, std::string_view relative) {
    // `at` holds only folders met on disk (never a link), or names past a missing part,
    // so the kernel's own lookup of joined(at) follows no link either.
    std::vector<std::string> at;
    // Example: with "a/l" a link to "../b", the path "a/l/x" reaches the link with `at` = a, l.
    // The link's name is dropped and "..", "b" go in front of "x"; ".." then removes "a", and the
    // walk ends at b/x.
    auto rest_parts = parts_of(relative);
    std::deque<std::string> rest(rest_parts.begin(), rest_parts.end());
    int links = 0;
    bool missing = false;
    while (!rest.empty()) {
        auto part = std::move(rest.front());
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        if (missing) continue;
        const auto here = joined(at);
        struct stat st {};
        if (::fstatat(root_fd, here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        // The count ends link loops: a link to itself fails when it is met for the 41st time.
        if (++links > kMaxLinks) return false;
        // readlinkat cuts a long target without an error. The spare byte exposes that: a result
        // that fills the buffer means the link grew after fstatat.
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const auto got = ::readlinkat(root_fd, here.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(got));
        if (target.starts_with('/')) return false;
        // A relative target starts from the folder that holds the link, so the link's own name
        // goes first.
        at.pop_back();
        auto more = parts_of(target);
        rest.insert(rest.begin(), more.begin(), more.end());
    }
    return true;
}

}  // namespace vyn::desktop::platform
