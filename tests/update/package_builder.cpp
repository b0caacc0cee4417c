/*
 * Builds gzip-compressed tar archives in memory for update tests, and the small package whose
 * executable reports how it was started. The package functions describe entries as plain data, and
 * one writer turns such a list into bytes, in list order, through a libarchive callback that
 * appends to a string. Once a test has started the stub, the waiting function reads the record
 * that the script leaves beside itself.
 */
#include "tests/update/package_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

#include "tests/support/file_events.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Returns the full length because libarchive takes the result as the count of bytes consumed, and
// zero or less as a failed write.
la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

void check(archive* writer, int status) {
    // Libarchive's codes fall with severity: a warning (-20) passes, while a failed entry (-25) or
    // a fatal error (-30) throws.
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

}  // namespace

std::string tar_gz(const std::vector<TarEntry>& entries) {
    // Declared before the writer so that it outlives it: if a check throws, freeing the open
    // writer closes it, which can still append here.
    std::string out;
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    check(writer.get(), archive_write_open(writer.get(), &out, nullptr, append, nullptr));
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        switch (item.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size goes into the tar header ahead of the bytes, so it must be set before
                // the header is written.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
                break;
            case TarEntry::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.link.c_str());
                break;
            case TarEntry::Kind::hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // A hard link is a regular file entry with a target and no body, so its content is
                // ignored.
                archive_entry_set_hardlink(entry.get(), item.link.c_str());
                break;
            case TarEntry::Kind::char_device:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
            case TarEntry::Kind::fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (item.kind == TarEntry::Kind::file && !item.content.empty()) {
            archive_write_data(writer.get(), item.content.data(), item.content.size());
        }
    }
    // Closing flushes the end of the tar and the gzip trailer into the string, so it must come
    // before the return.
    check(writer.get(), archive_write_close(writer.get()));
    return out;
}

// The version goes into the JSON unescaped, and the manifest's executable must match the path of
// the stub entry.
std::vector<TarEntry> stub_package_entries(const std::string& version) {
    return {
        {.path = "update-manifest.json",
         .content = R"({"identifier":"tech.tovra.softphone","version":")" + version +
                    R"(","executable":"bin/stub"})"},
        {.path = "bin", .kind = TarEntry::Kind::folder, .mode = 0755},
        {.path = "bin/stub",
         .content = stub_program(),
         .mode = 0755},
    };
}

std::string stub_program() {
    // Started in /tmp with the arguments "a" and "b c", it records three lines: /tmp, a, b c.
    return "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.argv.new\" && "
           "mv \"$0.argv.new\" \"$0.argv\"\n";
}

std::optional<std::string> wait_for_stub_record(const std::filesystem::path& record) {
    // The stub renames its record into place: it is whole once it exists.
    if (!when_changed(record.parent_path(), [&] { return std::filesystem::exists(record); })) return std::nullopt;
    return read_text_file(record);
}

std::string stub_package(const std::string& version) {
    return tar_gz(stub_package_entries(version));
}

}  // namespace vyn::test
