#include "tests/support/free_port.hpp"

#include "tests/support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace vyn::test {
namespace {

bool bind_to(const PosixSocket& socket, std::uint16_t port) {
    const auto address = loopback_address(port);
    return socket.fd() >= 0 &&
           ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Holds TCP and UDP sockets on `port` for as long as it lives.
bool both_free(std::uint16_t port) {
    PosixSocket tcp(SOCK_STREAM);
    PosixSocket udp(SOCK_DGRAM);
    return bind_to(tcp, port) && bind_to(udp, port);
}

std::mutex handed_out_mutex;
std::set<std::uint16_t> handed_out;

}  // namespace

std::expected<std::uint16_t, std::string> free_port(int span) {
    if (span < 1 || span > 1000) return std::unexpected("free_port: span out of range");
    std::lock_guard lock(handed_out_mutex);
    for (int attempt = 0; attempt < 200; ++attempt) {
        PosixSocket probe(SOCK_STREAM);
        if (!bind_to(probe, 0)) {
            return std::unexpected(std::string("free_port: cannot bind 127.0.0.1:0: ") +
                                   std::strerror(errno));
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&bound), &length);
        const unsigned base = ntohs(bound.sin_port);
        if (base + static_cast<unsigned>(span) > 65536) continue;
        bool ok = true;
        for (unsigned port = base; ok && port < base + static_cast<unsigned>(span); ++port) {
            ok = !handed_out.contains(static_cast<std::uint16_t>(port));
        }
        if (!ok) continue;
        {
            // The probe holds base for TCP; check the rest with the probe closed.
            PosixSocket udp(SOCK_DGRAM);
            if (!bind_to(udp, static_cast<std::uint16_t>(base))) continue;
        }
        for (unsigned port = base + 1; ok && port < base + static_cast<unsigned>(span); ++port) {
            ok = both_free(static_cast<std::uint16_t>(port));
        }
        if (!ok) continue;
        for (unsigned port = base; port < base + static_cast<unsigned>(span); ++port) {
            handed_out.insert(static_cast<std::uint16_t>(port));
        }
        return static_cast<std::uint16_t>(base);
    }
    return std::unexpected("free_port: no run of " + std::to_string(span) +
                           " free loopback ports found");
}

}  // namespace vyn::test
