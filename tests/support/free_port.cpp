#include "tests/support/free_port.hpp"

#include "tests/support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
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

// Below the kernel's ephemeral range (32768 up by default), where every bind to port 0 and
// every outgoing connection on the machine takes its port: a number handed out here stays
// free until the peer binds it, unless another test process picks the same one.
constexpr unsigned kFirst = 20000;
constexpr unsigned kEnd = 32768;

std::mutex handed_out_mutex;
std::set<std::uint16_t> handed_out;

}  // namespace

std::expected<std::uint16_t, std::string> free_port(int span) {
    if (span < 1 || span > 1000) return std::unexpected("free_port: span out of range");
    std::lock_guard lock(handed_out_mutex);
    static std::minstd_rand pick(static_cast<std::uint32_t>(::getpid()) ^
                                 static_cast<std::uint32_t>(std::random_device{}()));
    for (int attempt = 0; attempt < 400; ++attempt) {
        const unsigned base = kFirst + pick() % (kEnd - kFirst - static_cast<unsigned>(span));
        bool ok = true;
        for (unsigned port = base; ok && port < base + static_cast<unsigned>(span); ++port) {
            ok = !handed_out.contains(static_cast<std::uint16_t>(port));
        }
        if (!ok) continue;
        for (unsigned port = base; ok && port < base + static_cast<unsigned>(span); ++port) {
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
