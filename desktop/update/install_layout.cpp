/*
 * Translates the path of a binary inside one version folder into the path through the `current`
 * link. The overload for the running process gathers layout and binary and leaves the matching to
 * the other one.
 */
#include "desktop/update/install_layout.hpp"

#include <system_error>

#include "desktop/platform/files/process_executable.hpp"

namespace vyn::desktop::update {

std::optional<InstallLayout> install_layout(const platform::KnownFolders& folders) {
    auto local = folders.local();
    if (!local) return std::nullopt;
    return InstallLayout{*local / "app"};
}

std::optional<std::filesystem::path> running_executable() { return platform::process_executable(); }

std::optional<std::filesystem::path> stable_executable_path(const InstallLayout& layout,
                                                            const std::filesystem::path& executable) {
    std::error_code ec;
    // Both sides resolved, so a layout reached through a linked home folder still
    // matches the kernel's answer for the running binary.
    const auto versions = std::filesystem::canonical(layout.versions(), ec);
    if (ec) return std::nullopt;
    // The weak form accepts a path whose last parts no longer exist, as after the binary was
    // removed.
    const auto binary = std::filesystem::weakly_canonical(executable, ec);
    if (ec) return std::nullopt;
    const auto inside = binary.lexically_relative(versions);
    if (inside.empty() || inside.begin() == inside.end()) return std::nullopt;
    auto part = inside.begin();
    const auto version = *part;
    // A binary outside the folder yields a path starting with "..", and the folder itself yields
    // ".".
    if (version == ".." || version == "." || version.empty()) return std::nullopt;
    std::filesystem::path rest;
    for (++part; part != inside.end(); ++part) rest /= *part;
    // The version folder itself is no executable.
    if (rest.empty()) return std::nullopt;
    // The version found is not compared with the link's target, so a process still running from an
    // older folder also gets the path of the version that starts next.
    return layout.current() / rest;
}

std::optional<std::filesystem::path> stable_executable_path(const platform::KnownFolders& folders) {
    auto layout = install_layout(folders);
    auto binary = running_executable();
    if (!layout || !binary) return std::nullopt;
    return stable_executable_path(*layout, *binary);
}

}  // namespace vyn::desktop::update
