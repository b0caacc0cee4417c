#include "core/runtime/fd_wait.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace vyn::runtime {

bool wait_readable(int fd, MonotonicClock::time_point deadline) {
    while (true) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        int ready = 0;
        if (deadline == MonotonicClock::time_point::max()) {
            ready = ::ppoll(&entry, 1, nullptr, nullptr);
        } else {
            const auto now = MonotonicClock::now();
            if (now >= deadline) return false;
            const auto left = deadline - now;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{.tv_sec = static_cast<time_t>(secs.count()),
                                   .tv_nsec = static_cast<long>((left - secs).count())};
            ready = ::ppoll(&entry, 1, &timeout, nullptr);
        }
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace vyn::runtime
