/*
 * Works out a path to the executable that survives an update, by swapping the version folder for
 * the `current` link. Both the executable and the install root are made canonical before they are
 * compared, so links in either do not hide a match. A binary outside the layout keeps its own
 * canonical path.
 */
#include "desktop/integration/install_path.hpp"

#include <algorithm>
#include <iterator>

namespace vyn::desktop::integration {
namespace {

// On an error the path comes back unchanged, so callers get a usable value and need no error
// branch.
std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical;
}

// The part of `path` below `<root>/versions/<v>/`, if it lies there.
std::optional<std::filesystem::path> below_a_version(const std::filesystem::path& path,
                                                     const std::filesystem::path& root) {
    const auto versions = canonical_or_self(root) / "versions";
    // The comparison goes by whole path components, so a sibling such as `versions-old` does not
    // match. With `<root>/versions/1.2/bin/app`, p stops at `1.2`, is stepped past it, and the
    // rest is `bin/app`.
    auto [end_of_root, p] = std::mismatch(versions.begin(), versions.end(), path.begin(), path.end());
    if (end_of_root != versions.end() || p == path.end()) return std::nullopt;
    ++p;  // the version folder
    // The version folder itself is not a file below a version.
    if (p == path.end()) return std::nullopt;
    std::filesystem::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

}  // namespace

std::filesystem::path install_root(const std::filesystem::path& data_home) {
    return data_home / "tech.tovra.softphone" / "app";
}

std::filesystem::path stable_executable_path(const std::filesystem::path& executable,
                                             const std::filesystem::path& data_home) {
    const auto exe = canonical_or_self(executable);
    const auto root = install_root(data_home);
    // Joined after canonicalising the root alone: resolving the full result would follow `current`
    // back to a numbered version.
    if (auto rest = below_a_version(exe, root)) return canonical_or_self(root) / "current" / *rest;
    return exe;
}

bool in_install_layout(const std::filesystem::path& executable, const std::filesystem::path& data_home) {
    return below_a_version(canonical_or_self(executable), install_root(data_home)).has_value();
}

std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace vyn::desktop::integration
