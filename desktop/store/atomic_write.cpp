/*
 * Writes a replacement file in stages: a new temporary file beside the target takes the bytes, is
 * flushed and closed, and is then renamed over the target. A guard object owns the temporary file,
 * so an early return closes and removes it. The system calls that can fail the write go through a
 * replaceable seam, while closing and unlinking go straight to the system.
 */
#include "desktop/store/atomic_write.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "desktop/store/os_error.hpp"

namespace vyn::desktop::store {
namespace {

// Owns the staging file until it has been renamed into place.
class StagedFile {
  public:
    StagedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        close();
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 makes a second call harmless: the destructor calls close() again after the
        // explicit close before the rename, when the number may already belong to another file.
        fd_ = -1;
    }
    void commit() { committed_ = true; }

  private:
    std::string path_;
    int fd_;
    bool committed_ = false;
};

AtomicWriteError error_at(AtomicWriteError::Stage stage, int error_number) {
    return {stage, os_error_text(error_number)};
}

}  // namespace

// The leading :: in these forwarders matters: without it, write, fsync and rename would find the
// member functions.
int FileSeam::make_temp(char* pattern) { return ::mkostemp(pattern, O_CLOEXEC); }
ssize_t FileSeam::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileSeam::fsync(int fd) { return ::fsync(fd); }
int FileSeam::rename(const char* from, const char* to) { return ::rename(from, to); }

FileSeam& system_file_seam() {
    static FileSeam seam;
    return seam;
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes, FileSeam& files) {
    using Stage = AtomicWriteError::Stage;
    std::string pattern = (target.parent_path() / ".tmpXXXXXX").string();
    // mkstemp draws the six characters again on a clash and creates the file 0600.
    const int fd = files.make_temp(pattern.data());
    if (fd < 0) return std::unexpected(error_at(Stage::staging, errno));
    // The pattern is copied only now, after the X's were filled in, so the guard holds the real
    // file name.
    StagedFile staged(pattern, fd);

    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = files.write(staged.fd(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error_at(Stage::write, errno));
        // A zero return sets no errno and would loop here forever, so it is reported as EIO.
        if (n == 0) return std::unexpected(error_at(Stage::write, EIO));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (files.fsync(staged.fd()) != 0) return std::unexpected(error_at(Stage::write, errno));
    staged.close();
    if (files.rename(staged.path().c_str(), target.c_str()) != 0)
        return std::unexpected(error_at(Stage::replace, errno));
    // From here the temporary name no longer exists; without this call the destructor would try to
    // unlink it.
    staged.commit();
    return {};
}

}  // namespace vyn::desktop::store
