#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn::desktop::platform {

// Extracts the package `bytes` (gzip + tar) into the existing folder `target`. The
// whole package is refused, with the entry named, when any entry has an absolute path
// or a ".." part, would be written through a link, is a link that leads out of the tree
// once every link is in place (followed on disk, link after link), or is anything other
// than a file, a folder or a link (device nodes, fifos). Setuid and setgid bits are
// dropped. On success everything is flushed to disk. On failure `target` may hold part
// of the package (never anything outside it); the caller removes it.
std::expected<void, std::string> extract_package(std::string_view bytes,
                                                 const std::filesystem::path& target);

}  // namespace vyn::desktop::platform
