/*
 * Reads the key file whole, or creates it once with the key flushed to disk. A failure after
 * creation removes the file, so that a partial key is not left to be read later.
 */
#include "desktop/store/key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"

namespace vyn::desktop::store {

std::expected<std::optional<std::string>, std::string> KeyFile::read() const {
    return read_optional_file(path_, "key file unreadable: ");
}

std::expected<void, std::string> KeyFile::create(std::string_view key) const {
    // O_EXCL makes an existing file fail with EEXIST, so a key already in use is not overwritten.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("key file not created: " + os_error_text(errno));
    std::string_view rest = key;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path_.c_str());
            return std::unexpected("key file not written: " + os_error_text(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const bool synced = ::fsync(fd) == 0;
    // Saved at once because close and unlink may change errno; it is used only when the flush
    // failed.
    const int error = errno;
    ::close(fd);
    if (!synced) {
        ::unlink(path_.c_str());
        return std::unexpected("key file not written: " + os_error_text(error));
    }
    return {};
}

}  // namespace vyn::desktop::store
