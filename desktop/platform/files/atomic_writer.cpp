#include "desktop/platform/files/atomic_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace vyn::desktop::platform {
namespace {

std::string system_text(int error) { return std::strerror(error); }

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One mutex per destination, kept for the life of the process: the set of desktop
// files is small and fixed.
std::shared_ptr<std::mutex> mutex_for(const std::filesystem::path& destination) {
    static std::map<std::string, std::shared_ptr<std::mutex>> mutexes;
    std::lock_guard guard(registry_mutex());
    auto key = std::filesystem::absolute(destination).lexically_normal().string();
    auto& slot = mutexes[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::function<void(const std::filesystem::path&)>& before_rename_hook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

class OwnedDescriptor {
  public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { close(); }
    int get() const { return fd_; }
    int close() {
        if (fd_ < 0) return 0;
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

FileWriteLock::FileWriteLock(const std::filesystem::path& destination)
    : mutex_(mutex_for(destination)), lock_(*mutex_) {}

void set_before_rename_hook_for_tests(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard guard(registry_mutex());
    before_rename_hook() = std::move(hook);
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& destination,
                                                           std::string_view bytes) {
    const auto parent = destination.parent_path();
    if (parent.empty()) return std::unexpected(AtomicWriteError{AtomicWriteStage::no_parent, {}, {}});

    const auto pattern = parent / ".tmpXXXXXX";
    std::string name = pattern.string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    OwnedDescriptor file(::mkostemp(buffer.data(), O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(AtomicWriteError{AtomicWriteStage::create_temp, system_text(errno), pattern});
    const std::filesystem::path temporary(buffer.data());

    auto fail = [&](AtomicWriteStage stage, int error) {
        file.close();
        ::unlink(temporary.c_str());
        return std::unexpected(AtomicWriteError{stage, system_text(error), temporary});
    };

    if (!write_all(file.get(), bytes)) return fail(AtomicWriteStage::write, errno);
    // Without this, ext4 may keep the rename but not the bytes after a power loss.
    if (::fsync(file.get()) != 0) return fail(AtomicWriteStage::flush, errno);
    if (file.close() != 0) return fail(AtomicWriteStage::write, errno);

    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard guard(registry_mutex());
        hook = before_rename_hook();
    }
    if (hook) hook(temporary);

    if (::rename(temporary.c_str(), destination.c_str()) != 0) return fail(AtomicWriteStage::rename, errno);
    return {};
}

}  // namespace vyn::desktop::platform
