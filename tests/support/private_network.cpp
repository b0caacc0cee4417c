#include "tests/support/private_network.hpp"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Appends one attribute to a request of `room` bytes; the callers' attributes always fit.
void add_attribute(nlmsghdr& header, std::size_t room, unsigned short type, const void* data, std::size_t size) {
    const std::size_t at = NLMSG_ALIGN(header.nlmsg_len);
    if (at + RTA_SPACE(size) > room) return;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&header) + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    header.nlmsg_len = static_cast<std::uint32_t>(at + RTA_SPACE(size));
}

// "default dev lo src 127.0.0.1": with the source named, an address found for the
// outside is 127.0.0.1 rather than 0.0.0.0 (loopback's own address is host-scoped).
std::expected<void, std::string> add_default_route_to_loopback() {
    OwnedFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (link.get() < 0) return std::unexpected(os_error("private network: netlink socket"));
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_NEWROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    request.route.rtm_family = AF_INET;
    request.route.rtm_table = RT_TABLE_MAIN;
    request.route.rtm_protocol = RTPROT_BOOT;
    request.route.rtm_scope = RT_SCOPE_LINK;
    request.route.rtm_type = RTN_UNICAST;
    const int device = static_cast<int>(::if_nametoindex("lo"));
    in_addr source{};
    source.s_addr = htonl(INADDR_LOOPBACK);
    add_attribute(request.header, sizeof request, RTA_OIF, &device, sizeof device);
    add_attribute(request.header, sizeof request, RTA_PREFSRC, &source, sizeof source);
    if (::send(link.get(), &request, request.header.nlmsg_len, 0) < 0)
        return std::unexpected(os_error("private network: default route"));
    struct {
        nlmsghdr header;
        nlmsgerr error;
    } answer{};
    if (::recv(link.get(), &answer, sizeof answer, 0) < static_cast<ssize_t>(sizeof answer))
        return std::unexpected(os_error("private network: default route answer"));
    if (answer.header.nlmsg_type == NLMSG_ERROR && answer.error.error != 0) {
        errno = -answer.error.error;
        return std::unexpected(os_error("private network: default route"));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> enter_private_network(bool default_route) {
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
    if (default_route) {
        if (auto added = add_default_route_to_loopback(); !added) return added;
    }
    entered = true;
    return {};
}

}  // namespace vyn::test
