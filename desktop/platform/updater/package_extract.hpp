#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn::desktop::platform {

// Extracts the package `bytes` (gzip + tar) into the existing folder `target`. The
// whole package is refused, with the entry named, when any entry has an absolute path
// or a ".." part, is a link whose target leaves the tree, or is anything other than a
// file, a folder or a symbolic link (device nodes, fifos). Setuid and setgid bits are
// dropped. On failure `target` may hold part of the package; the caller removes it.
std::expected<void, std::string> extract_package(std::string_view bytes,
                                                 const std::filesystem::path& target);

}  // namespace vyn::desktop::platform
