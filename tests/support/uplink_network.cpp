/*
 * Builds the veth pair, the address and the default route of the second interface. The link and
 * the route go through netlink: a Request is filled in a fixed buffer, sent on a socket of its
 * own, and the kernel's acknowledgement becomes the result. The address, the netmask and the up
 * flag go through ioctls on one shared socket. The steps build on one another, so their order
 * matters, and the first one that fails ends the work with its errno as text.
 */
#include "tests/support/uplink_network.hpp"

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {
namespace {

// Takes the reason from errno at the time of the call, which is why send() stores the kernel's
// code there before calling it.
std::string os_error(const std::string& what) { return fmt::format("uplink network: {}: {}", what, std::strerror(errno)); }

// One netlink request being built in a fixed buffer; nested attributes are opened and
// closed around their members.
class Request {
  public:
    // The length starts as the bare header, 16 bytes, and every add moves it on, so it doubles as
    // the write position. NLM_F_ACK makes the kernel answer a success too, which send() relies on.
    explicit Request(std::uint16_t type, std::uint16_t flags) {
        header()->nlmsg_len = NLMSG_LENGTH(0);
        header()->nlmsg_type = type;
        header()->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    }
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_.data()); }

    // Appends a zeroed T and returns a pointer into the buffer for the caller to fill in. It also
    // works inside an open attribute, as the peer's ifinfomsg shows.
    template <typename T>
    T* add_struct() {
        const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
        header()->nlmsg_len = static_cast<std::uint32_t>(at + NLMSG_ALIGN(sizeof(T)));
        return reinterpret_cast<T*>(buffer_.data() + at);
    }
    void add(std::uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
        auto* attribute = reinterpret_cast<rtattr*>(buffer_.data() + at);
        attribute->rta_type = type;
        // rta_len holds the true size while the message grows by the padded one: "veth" with its
        // NUL is 5 bytes, so rta_len is 9 and the next attribute starts 12 bytes on.
        attribute->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        if (size > 0) std::memcpy(RTA_DATA(attribute), data, size);
        header()->nlmsg_len = static_cast<std::uint32_t>(at + RTA_SPACE(size));
    }
    void add_text(std::uint16_t type, const char* text) { add(type, text, std::strlen(text) + 1); }
    // Writes an attribute header without a payload and returns its offset, which close() needs to
    // set the final length.
    std::size_t open(std::uint16_t type) {
        const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
        add(type, nullptr, 0);
        return at;
    }
    // Measures from the attribute's header to the current end, so it must come after the last
    // member has been added.
    void close(std::size_t at) {
        reinterpret_cast<rtattr*>(buffer_.data() + at)->rta_len =
            static_cast<std::uint16_t>(header()->nlmsg_len - at);
    }

    std::expected<void, std::string> send(const std::string& what) {
        OwnedFd link(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (link.get() < 0) return std::unexpected(os_error("netlink socket"));
        if (::send(link.get(), buffer_.data(), header()->nlmsg_len, 0) < 0) return std::unexpected(os_error(what));
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } answer{};
        // A refusal may carry the request behind the error code. The datagram is then cut to this
        // struct, which still holds the code.
        if (::recv(link.get(), &answer, sizeof answer, 0) < static_cast<ssize_t>(sizeof answer))
            return std::unexpected(os_error(what + " answer"));
        // An acknowledgement is also an NLMSG_ERROR message, with error 0. A failure holds the
        // negated errno, such as -EEXIST.
        if (answer.header.nlmsg_type == NLMSG_ERROR && answer.error.error != 0) {
            errno = -answer.error.error;
            return std::unexpected(os_error(what));
        }
        return {};
    }

  private:
    // Zeroed, so struct fields nobody sets and padding bytes go out as 0. A whole request must fit
    // in it.
    alignas(nlmsghdr) std::array<char, 512> buffer_{};
};

// The peer's description is a link message of its own, nested three deep. For "uplink0" and
// "uplink1" the closed lengths are 32 for the peer, 36 for the data and 52 for the link info.
// NLM_F_EXCL turns an existing name into an error.
std::expected<void, std::string> add_veth_pair(const char* name, const char* peer) {
    Request request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.add_struct<ifinfomsg>()->ifi_family = AF_UNSPEC;
    request.add_text(IFLA_IFNAME, name);
    const auto info = request.open(IFLA_LINKINFO);
    request.add_text(IFLA_INFO_KIND, "veth");
    const auto data = request.open(IFLA_INFO_DATA);
    const auto peer_info = request.open(VETH_INFO_PEER);
    request.add_struct<ifinfomsg>()->ifi_family = AF_UNSPEC;
    request.add_text(IFLA_IFNAME, peer);
    request.close(peer_info);
    request.close(data);
    request.close(info);
    return request.send("veth pair");
}

std::expected<void, std::string> bring_up(int control, const char* name) {
    ifreq request{};
    // Copies at most 15 characters into a zeroed field, so the name stays NUL-terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(control, SIOCGIFFLAGS, &request) != 0) return std::unexpected(os_error(fmt::format("{} flags", name)));
    // Adds the flag to those just read, because SIOCSIFFLAGS takes the whole set.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &request) != 0) return std::unexpected(os_error(fmt::format("{} up", name)));
    return {};
}

std::expected<void, std::string> set_address(int control, const char* name, const char* address, const char* mask) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // The address and the netmask share one union in ifreq, so the same pointer serves both calls.
    // The mask comes second because it applies to an address that is already set.
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in->sin_addr);
    if (::ioctl(control, SIOCSIFADDR, &request) != 0) return std::unexpected(os_error(fmt::format("{} address", name)));
    ::inet_pton(AF_INET, mask, &in->sin_addr);
    if (::ioctl(control, SIOCSIFNETMASK, &request) != 0) return std::unexpected(os_error(fmt::format("{} netmask", name)));
    return {};
}

// No destination attribute is added and rtm_dst_len stays 0, which is what makes the route match
// every address.
std::expected<void, std::string> add_default_route(const char* device, const char* gateway) {
    Request request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    auto* route = request.add_struct<rtmsg>();
    route->rtm_family = AF_INET;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_protocol = RTPROT_BOOT;
    route->rtm_scope = RT_SCOPE_UNIVERSE;
    route->rtm_type = RTN_UNICAST;
    in_addr via{};
    ::inet_pton(AF_INET, gateway, &via);
    const int index = static_cast<int>(::if_nametoindex(device));
    request.add(RTA_GATEWAY, &via, sizeof via);
    request.add(RTA_OIF, &index, sizeof index);
    return request.send("default route");
}

}  // namespace

std::expected<void, std::string> add_uplink_interface() {
    if (auto added = add_veth_pair("uplink0", "uplink1"); !added) return added;
    // Only a handle for the interface ioctls; nothing is sent on it.
    OwnedFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) return std::unexpected(os_error("socket"));
    if (auto set = set_address(control.get(), "uplink0", kUplinkAddress, "255.255.255.0"); !set) return set;
    // Both ends up: the pair has carrier, so the route counts as a working network.
    for (const char* name : {"uplink1", "uplink0"})
        if (auto up = bring_up(control.get(), name); !up) return up;
    return add_default_route("uplink0", "192.0.2.1");
}

}  // namespace vyn::test
