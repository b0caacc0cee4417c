/*
 * Reads a file in blocks of up to 16 KiB until end of file, keeping "missing" apart from
 * "unreadable".
 */
#include "desktop/store/read_optional_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/store/os_error.hpp"

namespace vyn::desktop::store {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

std::expected<std::optional<std::string>, std::string> read_optional_file(const std::filesystem::path& path,
                                                                          std::string_view failure_prefix) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent folder gives ENOENT too, and so also counts as no file.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(std::string(failure_prefix) + os_error_text(errno));
    }
    const FdCloser closer{fd};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(failure_prefix) + os_error_text(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // An empty file arrives here as an empty string, which callers can tell from no value.
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace vyn::desktop::store
