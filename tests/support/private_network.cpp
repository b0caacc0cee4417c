#include "tests/support/private_network.hpp"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/if_link.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/owned_fd.hpp"
#include "tests/support/os_error.hpp"

namespace vyn::test {
namespace {

std::expected<void, std::string> write_proc(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    if (!file)
        return std::unexpected(fmt::format("private network: cannot write {} to {}", text, path));
    return {};
}

bool entered = false;

// One netlink request, built attribute by attribute (nested ones too) in a byte buffer.
class NetlinkRequest {
  public:
    NetlinkRequest(std::uint16_t type, std::uint16_t flags) {
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        append(&header, sizeof header);
    }
    template <class T>
    void body(const T& value) { append(&value, sizeof value); }
    void attribute(unsigned short type, const void* data, std::size_t size) {
        const rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        append(&header, sizeof header);
        append(data, size);
    }
    void attribute(unsigned short type, const std::string& text) { attribute(type, text.c_str(), text.size() + 1); }
    // Opens a nested attribute; close_nest(the returned offset) sets its length.
    std::size_t open_nest(unsigned short type) {
        const std::size_t at = bytes_.size();
        attribute(type, nullptr, 0);
        return at;
    }
    void close_nest(std::size_t at) {
        const auto length = static_cast<unsigned short>(bytes_.size() - at);
        std::memcpy(bytes_.data() + at, &length, sizeof length);
    }
    // Sends the request and reads the kernel's acknowledgement.
    std::expected<void, std::string> run(const std::string& what) {
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data(), &length, sizeof length);
        OwnedFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (link.get() < 0) return std::unexpected(os_error("private network: netlink socket"));
        if (::send(link.get(), bytes_.data(), bytes_.size(), 0) < 0) return std::unexpected(os_error("private network: " + what));
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } answer{};
        if (::recv(link.get(), &answer, sizeof answer, 0) < static_cast<ssize_t>(sizeof answer))
            return std::unexpected(os_error("private network: " + what + " answer"));
        if (answer.header.nlmsg_type == NLMSG_ERROR && answer.error.error != 0) {
            errno = -answer.error.error;
            return std::unexpected(os_error("private network: " + what));
        }
        return {};
    }

  private:
    // Every piece is padded to netlink's 4-byte alignment.
    void append(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        if (size > 0) bytes_.insert(bytes_.end(), bytes, bytes + size);
        bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
    }
    std::vector<char> bytes_;
};

std::expected<void, std::string> set_up(const char* device) {
    OwnedFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) return std::unexpected(os_error("private network: socket"));
    ifreq request{};
    std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0)
        return std::unexpected(os_error(fmt::format("private network: {} flags", device)));
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0)
        return std::unexpected(os_error(fmt::format("private network: {} up", device)));
    return {};
}

// "default dev <device> src <source>": with the source named, an address found for the
// outside is `source` (loopback's own address is host-scoped and would not be chosen).
std::expected<void, std::string> add_default_route(const char* device, in_addr source) {
    NetlinkRequest request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_LINK;
    route.rtm_type = RTN_UNICAST;
    request.body(route);
    const int index = static_cast<int>(::if_nametoindex(device));
    request.attribute(RTA_OIF, &index, sizeof index);
    request.attribute(RTA_PREFSRC, &source, sizeof source);
    return request.run("default route");
}

std::expected<void, std::string> add_veth_pair(const std::string& near, const std::string& far) {
    NetlinkRequest request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.body(ifinfomsg{});
    request.attribute(IFLA_IFNAME, near);
    const auto info = request.open_nest(IFLA_LINKINFO);
    request.attribute(IFLA_INFO_KIND, std::string("veth"));
    const auto data = request.open_nest(IFLA_INFO_DATA);
    const auto peer = request.open_nest(VETH_INFO_PEER);
    request.body(ifinfomsg{});
    request.attribute(IFLA_IFNAME, far);
    request.close_nest(peer);
    request.close_nest(data);
    request.close_nest(info);
    return request.run("veth pair");
}

std::expected<void, std::string> add_address(const char* device, in_addr address, unsigned char prefix) {
    NetlinkRequest request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    header.ifa_prefixlen = prefix;
    header.ifa_scope = RT_SCOPE_UNIVERSE;
    header.ifa_index = ::if_nametoindex(device);
    request.body(header);
    request.attribute(IFA_LOCAL, &address, sizeof address);
    request.attribute(IFA_ADDRESS, &address, sizeof address);
    return request.run(fmt::format("address of {}", device));
}

// A user namespace of our own with the same ids inside, and a network namespace in it
// with loopback up. The creator holds every capability in them until it runs a program.
std::expected<void, std::string> unshare_network() {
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
    return set_up("lo");
}

}  // namespace

std::expected<void, std::string> enter_private_network(bool default_route) {
    if (entered) return {};
    if (auto made = unshare_network(); !made) return made;
    if (default_route) {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        if (auto added = add_default_route("lo", loopback); !added) return added;
    }
    entered = true;
    return {};
}

std::expected<void, std::string> enter_private_network_with_lan(const std::string& address) {
    if (entered) return {};
    in_addr lan{};
    if (::inet_pton(AF_INET, address.c_str(), &lan) != 1)
        return std::unexpected("private network: not an IPv4 address: " + address);
    if (auto made = unshare_network(); !made) return made;
    if (auto added = add_veth_pair("lan0", "lan1"); !added) return added;
    if (auto up = set_up("lan1"); !up) return up;
    if (auto up = set_up("lan0"); !up) return up;
    if (auto added = add_address("lan0", lan, 24); !added) return added;
    if (auto added = add_default_route("lan0", lan); !added) return added;
    entered = true;
    return {};
}

}  // namespace vyn::test
