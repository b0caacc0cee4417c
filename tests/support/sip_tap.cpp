#include "tests/support/sip_tap.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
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

std::expected<SipTap, std::string> SipTap::open(std::uint16_t port) {
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
    if (fd < 0) return std::unexpected(os_error("sip tap: packet socket"));
    SipTap tap(fd);
    // IPv4 UDP, not a later fragment, from or to `port`: the capture holds SIP only, so
    // a call's RTP cannot fill its buffer.
    std::array<sock_filter, 11> program{{
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                       // 0: protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),      // 1: not UDP: 10
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                       // 2: fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 6, 0),          // 3: a later fragment: 10
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                      // 4: X = IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),                       // 5: source port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 2, 0),             // 6: ours: 9
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                       // 7: destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),             // 8: not ours: 10
        BPF_STMT(BPF_RET | BPF_K, 0xffff),                           // 9: keep
        BPF_STMT(BPF_RET | BPF_K, 0),                                // 10: drop
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
        return std::unexpected(os_error("sip tap: filter"));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(os_error("sip tap: bind to lo"));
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
        if (from.sll_pkttype == PACKET_OUTGOING) continue;  // seen again as it arrives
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
