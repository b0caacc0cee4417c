// The archive path checks: a package built from the input's lines, one entry each,
//   f <path>           a file        d <path>           a folder
//   l <path> <target>  a link        h <path> <target>  a hard link
// is unpacked into a fresh folder inside a sandbox. Whatever the names and link
// targets, nothing may appear beside that folder, and a package that is accepted holds
// no link that leads out of it.

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/platform/updater/package_extract.hpp"

namespace {

namespace fs = std::filesystem;

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

std::string package_of(std::string_view input) {
    std::string out(1 << 20, '\0');
    std::size_t used = 0;
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), out.data(), out.size(), &used);
    std::istringstream lines{std::string(input)};
    int count = 0;
    for (std::string line; std::getline(lines, line) && count < 64; ++count) {
        std::istringstream words(line);
        std::string kind, path, target;
        words >> kind >> path >> target;
        if (path.empty()) continue;
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), path.c_str());
        archive_entry_set_perm(entry.get(), 0755);
        if (kind == "d") {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (kind == "l") {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), target.c_str());
        } else if (kind == "h") {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), target.c_str());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), 1);
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) continue;
        if (kind != "d" && kind != "l" && kind != "h") archive_write_data(writer.get(), "x", 1);
    }
    archive_write_close(writer.get());
    out.resize(used);
    return out;
}

// Where a path in the tree leads once every link is followed, by the kernel.
bool stays_inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const auto resolved = fs::weakly_canonical(path, ec);
    if (ec) return true;  // a loop leads nowhere
    const auto inside = resolved.lexically_relative(root);
    return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto package = package_of(input);
    // In memory where there is one: the unpack flushes its file system at the end.
    char pattern[] = "/dev/shm/fuzz-package-paths-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::memcpy(pattern, "/tmp/fuzz-package-paths-XXXXXX", sizeof "/tmp/fuzz-package-paths-XXXXXX");
        if (!::mkdtemp(pattern)) return 0;
    }
    const fs::path sandbox = fs::canonical(pattern);
    const fs::path root = sandbox / "version";
    fs::create_directory(root);
    const bool accepted = vyn::desktop::platform::extract_package(package, root).has_value();
    bool escaped = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sandbox, ec))
        if (entry.path() != root) escaped = true;
    if (accepted) {
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code kind;
            if (it->is_symlink(kind) && !stays_inside(it->path(), root)) escaped = true;
        }
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code kind;
        if (!it->is_symlink(kind) && it->is_directory(kind))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
    }
    fs::remove_all(sandbox, ec);
    if (escaped) std::abort();
    return 0;
}
