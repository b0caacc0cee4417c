#include "tests/support/process_exit.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {

bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    // Through syscall(): the libc header declares pidfd_open without C linkage for C++.
    OwnedFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.get() < 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{process.get(), POLLIN, 0};
        const int polled = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (polled > 0) return true;
        if (polled == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace vyn::test
