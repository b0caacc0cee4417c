#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn::desktop::store {

// The system calls of a replacing write, so tests can make each one fail.
class FileSeam {
  public:
    virtual ~FileSeam() = default;
    // mkostemp: fills in the X's of `pattern` and opens the new file.
    virtual int make_temp(char* pattern);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    virtual int rename(const char* from, const char* to);
};
FileSeam& system_file_seam();

struct AtomicWriteError {
    enum class Stage { staging, write, replace } stage;
    std::string text;  // "<strerror> (os error N)"
};

// Writes `bytes` to a fresh ".tmpXXXXXX" file (0600) in the target's folder, flushes it
// to disk and renames it over `target`: readers see the old file or the new one, never
// a partial one. On any failure the temporary file is removed and the target untouched.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes,
                                                            FileSeam& files = system_file_seam());

}  // namespace vyn::desktop::store
