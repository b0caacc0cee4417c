#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace vyn::desktop::platform {

// Walks the entries of a gzip-compressed tar held in memory. `visit` sees each entry
// header with the open reader (to read its data) and returns false to stop early, or
// an error text to give up. Reader failures come back as libarchive's own text.
using ArchiveVisitor =
    std::function<std::expected<bool, std::string>(archive& reader, archive_entry& entry)>;
std::expected<void, std::string> walk_tar_gz(std::string_view bytes, const ArchiveVisitor& visit);

// The entry's path with any leading "./" taken off ("./bin/x" and "bin/x" are one file).
std::string entry_relative_path(archive_entry& entry);

}  // namespace vyn::desktop::platform
