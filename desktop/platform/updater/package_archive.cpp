/*
 * Walks a gzip-compressed tar in memory with libarchive, handing each entry to a callback that can
 * go on, stop early without an error, or give up with a text. The reader is freed on every way
 * out.
 */
#include "desktop/platform/updater/package_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vyn::desktop::platform {

namespace {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string reader_error(archive* reader) {
    // libarchive has a null text when no error was recorded, and a std::string must not be built
    // from null.
    const char* text = archive_error_string(reader);
    return text ? text : "unreadable archive";
}

}  // namespace

std::expected<void, std::string> walk_tar_gz(std::string_view bytes, const ArchiveVisitor& visit) {
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    if (!reader) return std::unexpected(std::string("out of memory"));
    // Only the one format a package may have: anything else is no package of ours.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(reader_error(reader.get()));
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        // The codes fall as the trouble grows: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
        // ARCHIVE_FATAL -30. An entry with a mere warning still reaches the visitor.
        if (status < ARCHIVE_WARN) return std::unexpected(reader_error(reader.get()));
        // The entry belongs to the reader and is reused for the next header, so a visitor must not
        // keep it. Data it leaves unread is skipped by the next header call.
        auto next = visit(*reader, *entry);
        if (!next) return std::unexpected(next.error());
        if (!*next) return {};
    }
}

std::string entry_relative_path(archive_entry& entry) {
    const char* name = archive_entry_pathname(&entry);
    std::string_view path = name ? name : "";
    while (path.starts_with("./")) path.remove_prefix(2);
    return std::string(path);
}

}  // namespace vyn::desktop::platform
