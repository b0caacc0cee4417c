#pragma once

#include <unistd.h>

namespace vyn::test {

// A file descriptor closed when it goes out of scope; get() is negative when the call
// that made it failed.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace vyn::test
