#include "tests/support/private_network.hpp"

#include <fmt/format.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {
namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<void, std::string> write_proc(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    if (!file)
        return std::unexpected(fmt::format("private network: cannot write {} to {}", text, path));
    return {};
}

bool entered = false;

}  // namespace

std::expected<void, std::string> enter_private_network() {
    if (entered) return {};
    const auto uid = ::getuid();
    const auto gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::unexpected(os_error("private network: unshare"));
    // The same ids inside: the peers keep running as this user, not as root.
    if (auto written = write_proc("/proc/self/setgroups", "deny"); !written) return written;
    if (auto written = write_proc("/proc/self/uid_map", fmt::format("{0} {0} 1", uid)); !written)
        return written;
    if (auto written = write_proc("/proc/self/gid_map", fmt::format("{0} {0} 1", gid)); !written)
        return written;
    // The creator holds every capability in the new namespaces until it runs a program.
    OwnedFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) return std::unexpected(os_error("private network: socket"));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
        return std::unexpected(os_error("private network: lo flags"));
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0)
        return std::unexpected(os_error("private network: lo up"));
    entered = true;
    return {};
}

}  // namespace vyn::test
