#pragma once

// Sees the SIP datagrams to and from one UDP port on the loopback interface (or on every
// interface of the test's network), as they are on the wire: a packet socket with a filter
// for that port. Only the owner of the test's own network namespace may open one (see
// private_network.hpp), so the tap sees nothing of the machine's traffic.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vyn::test {

struct TappedDatagram {
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::string payload;
};

class SipTap {
  public:
    enum class Interfaces { loopback, every };
    // Call inside the private network; `port` is the SIP server's (5060, say).
    static std::expected<SipTap, std::string> open(std::uint16_t port,
                                                   Interfaces on = Interfaces::loopback);

    SipTap(SipTap&& other) noexcept;
    SipTap& operator=(SipTap&&) = delete;
    SipTap(const SipTap&) = delete;
    SipTap& operator=(const SipTap&) = delete;
    ~SipTap();

    // Every datagram seen so far, oldest first (each one once, though loopback shows it
    // leaving and arriving; another interface shows it once, leaving or arriving).
    const std::vector<TappedDatagram>& datagrams();

  private:
    explicit SipTap(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::vector<TappedDatagram> seen_;
};

}  // namespace vyn::test
