#include "tests/support/sip_tap.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/support/os_error.hpp"

namespace vyn::test {
namespace {

std::uint16_t read16(const unsigned char* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

std::expected<SipTap, std::string> SipTap::open(std::uint16_t port, Interfaces on) {
    // A socket for one protocol sees only what arrives: enough on loopback, where every
    // datagram also arrives, but elsewhere what leaves needs a socket for every protocol.
    const std::uint16_t protocol = on == Interfaces::loopback ? ETH_P_IP : ETH_P_ALL;
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(protocol));
    if (fd < 0) return std::unexpected(os_error("sip tap: packet socket"));
    SipTap tap(fd);
    // IPv4 UDP, not a later fragment, from or to `port`: the capture holds SIP only, so
    // a call's RTP cannot fill its buffer.
    constexpr auto link_protocol = static_cast<__u32>(SKF_AD_OFF + SKF_AD_PROTOCOL);
    std::array<sock_filter, 13> program{{
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, link_protocol),            // 0: link protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 10),         // 1: not IPv4: 12
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                        // 2: protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),       // 3: not UDP: 12
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                        // 4: fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 6, 0),           // 5: a later fragment: 12
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                       // 6: X = IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),                        // 7: source port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 2, 0),              // 8: ours: 11
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                        // 9: destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),              // 10: not ours: 12
        BPF_STMT(BPF_RET | BPF_K, 0xffff),                            // 11: keep
        BPF_STMT(BPF_RET | BPF_K, 0),                                 // 12: drop
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
        return std::unexpected(os_error("sip tap: filter"));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(protocol);
    address.sll_ifindex = on == Interfaces::loopback ? static_cast<int>(::if_nametoindex("lo")) : 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(os_error("sip tap: bind"));
    return tap;
}

SipTap::SipTap(SipTap&& other) noexcept : fd_(std::exchange(other.fd_, -1)), seen_(std::move(other.seen_)) {}

SipTap::~SipTap() {
    if (fd_ >= 0) ::close(fd_);
}

const std::vector<TappedDatagram>& SipTap::datagrams() {
    std::array<unsigned char, 65536> buffer{};
    while (true) {
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        const auto size = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0) break;
        // Loopback shows it again as it arrives.
        if (from.sll_pkttype == PACKET_OUTGOING && from.sll_hatype == ARPHRD_LOOPBACK) continue;
        const auto header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if (static_cast<std::size_t>(size) < header + 8) continue;
        const unsigned char* udp = buffer.data() + header;
        seen_.push_back(TappedDatagram{
            read16(udp), read16(udp + 2),
            std::string(reinterpret_cast<const char*>(udp + 8), static_cast<std::size_t>(size) - header - 8)});
    }
    return seen_;
}

}  // namespace vyn::test
