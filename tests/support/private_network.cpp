#include "tests/support/private_network.hpp"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <fcntl.h>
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
// The namespaces of enter_private_network_with_two_ways, held open for the process's life.
int near_network = -1;
int far_network = -1;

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

// "<destination>/<prefix> dev <device> src <source> metric <metric>": with the source
// named, an address found toward the destination is `source` (loopback's own address is
// host-scoped and would not be chosen). Prefix 0 is the default route.
std::expected<void, std::string> add_route(const char* device, in_addr source, in_addr destination = {},
                                           unsigned char prefix = 0, std::uint32_t metric = 0) {
    NetlinkRequest request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = prefix;
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_LINK;
    route.rtm_type = RTN_UNICAST;
    request.body(route);
    if (prefix > 0) request.attribute(RTA_DST, &destination, sizeof destination);
    const int index = static_cast<int>(::if_nametoindex(device));
    request.attribute(RTA_OIF, &index, sizeof index);
    request.attribute(RTA_PREFSRC, &source, sizeof source);
    if (metric > 0) request.attribute(RTA_PRIORITY, &metric, sizeof metric);
    return request.run(fmt::format("route on {}", device));
}

// `far_namespace`: a network namespace's descriptor to put the far end in (-1: this one).
std::expected<void, std::string> add_veth_pair(const std::string& near, const std::string& far,
                                               int far_namespace = -1) {
    NetlinkRequest request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.body(ifinfomsg{});
    request.attribute(IFLA_IFNAME, near);
    const auto info = request.open_nest(IFLA_LINKINFO);
    request.attribute(IFLA_INFO_KIND, std::string("veth"));
    const auto data = request.open_nest(IFLA_INFO_DATA);
    const auto peer = request.open_nest(VETH_INFO_PEER);
    request.body(ifinfomsg{});
    request.attribute(IFLA_IFNAME, far);
    if (far_namespace >= 0) request.attribute(IFLA_NET_NS_FD, &far_namespace, sizeof far_namespace);
    request.close_nest(peer);
    request.close_nest(data);
    request.close_nest(info);
    return request.run("veth pair");
}

// RTM_NEWADDR adds it, RTM_DELADDR takes it away.
std::expected<void, std::string> change_address(std::uint16_t change, const char* device, in_addr address,
                                                unsigned char prefix) {
    NetlinkRequest request(change, change == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_EXCL : 0);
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

std::expected<in_addr, std::string> ipv4(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::unexpected("private network: not an IPv4 address: " + text);
    return address;
}

// The network namespace the calling thread is in, as a descriptor.
std::expected<int, std::string> open_current_network() {
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("private network: open the namespace"));
    return fd;
}

std::expected<void, std::string> switch_network(int fd) {
    if (::setns(fd, CLONE_NEWNET) != 0) return std::unexpected(os_error("private network: setns"));
    return {};
}

}  // namespace

std::expected<void, std::string> enter_private_network(bool default_route) {
    if (entered) return {};
    if (auto made = unshare_network(); !made) return made;
    if (default_route) {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        if (auto added = add_route("lo", loopback); !added) return added;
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
    if (auto added = change_address(RTM_NEWADDR, "lan0", lan, 24); !added) return added;
    if (auto added = add_route("lan0", lan); !added) return added;
    entered = true;
    return {};
}

std::expected<void, std::string> enter_private_network_with_two_ways(const TwoWayNetwork& plan) {
    if (entered) return std::unexpected(std::string("private network: already entered"));
    const auto first = ipv4(plan.first);
    if (!first) return std::unexpected(first.error());
    const auto second = ipv4(plan.second);
    if (!second) return std::unexpected(second.error());
    const auto far = ipv4(plan.far);
    if (!far) return std::unexpected(far.error());
    if (auto made = unshare_network(); !made) return made;
    auto near = open_current_network();
    if (!near) return std::unexpected(near.error());
    near_network = *near;

    if (::unshare(CLONE_NEWNET) != 0) return std::unexpected(os_error("private network: unshare the far side"));
    if (auto up = set_up("lo"); !up) return up;
    if (auto added = change_address(RTM_NEWADDR, "lo", *far, 32); !added) return added;
    auto far_side = open_current_network();
    if (!far_side) return std::unexpected(far_side.error());
    far_network = *far_side;
    if (auto back = switch_network(near_network); !back) return back;

    struct Way {
        const char* near;
        const char* far;
        in_addr ours;
        std::uint32_t metric;
    };
    const Way ways[] = {{"net0", "far0", *first, 10}, {"net1", "far1", *second, 20}};
    for (const auto& way : ways) {
        if (auto added = add_veth_pair(way.near, way.far, far_network); !added) return added;
        if (auto up = set_up(way.near); !up) return up;
        if (auto added = change_address(RTM_NEWADDR, way.near, way.ours, 24); !added) return added;
        if (auto added = add_route(way.near, way.ours, *far, 32, way.metric); !added) return added;
    }
    // The far side answers from its own address whichever way a datagram came in.
    if (auto in = switch_network(far_network); !in) return in;
    for (const auto& way : ways) {
        if (auto up = set_up(way.far); !up) return up;
        if (auto added = add_route(way.far, *far, way.ours, 32); !added) return added;
    }
    if (auto back = switch_network(near_network); !back) return back;
    entered = true;
    return {};
}

std::expected<void, std::string> in_far_network(const std::function<void()>& work) {
    if (far_network < 0) return std::unexpected(std::string("private network: no far side"));
    if (auto in = switch_network(far_network); !in) return in;
    work();
    return switch_network(near_network);
}

std::expected<void, std::string> remove_address(const std::string& device, const std::string& address,
                                                unsigned char prefix) {
    const auto parsed = ipv4(address);
    if (!parsed) return std::unexpected(parsed.error());
    return change_address(RTM_DELADDR, device.c_str(), *parsed, prefix);
}

}  // namespace vyn::test
