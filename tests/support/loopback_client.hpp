#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyn::test {

using namespace std::chrono_literals;

// Small blocking clients for talking to peers on 127.0.0.1 from a test. Each call opens
// and closes its own socket.

// Sends one datagram to 127.0.0.1:`port` and returns the first datagram that comes back.
std::expected<std::string, std::string> udp_exchange(std::uint16_t port, std::string_view datagram,
                                                     std::chrono::milliseconds timeout = 2000ms);

// True when a TCP connection to 127.0.0.1:`port` is accepted.
bool tcp_accepts(std::uint16_t port);
// The same toward `address`:`port`, for a peer of the test's own network off loopback.
bool tcp_accepts(const std::string& address, std::uint16_t port);

// True when a UDP socket holds 127.0.0.1:`port` (bound to it or to every address); the
// look binds nothing.
bool udp_port_taken(std::uint16_t port);

// Connects over TCP, writes `request`, then reads until the reply holds `until` (default:
// the end of a header block) or the peer closes.
std::expected<std::string, std::string> tcp_exchange(std::uint16_t port, std::string_view request,
                                                     std::string_view until = "\r\n\r\n",
                                                     std::chrono::milliseconds timeout = 2000ms);

struct TlsExchange {
    std::string protocol{};      // "TLSv1.3", ...
    std::string peer_subject{};  // the server certificate's subject, one line
    std::string reply{};         // what was read after writing the request
};

// Connects over TCP, does a TLS handshake that verifies the server against `ca_file` and
// the IP address 127.0.0.1, writes `request` (if any) and reads until `until` or close.
// With an empty request it returns right after the handshake.
std::expected<TlsExchange, std::string> tls_exchange(std::uint16_t port,
                                                     const std::filesystem::path& ca_file,
                                                     std::string_view request = {},
                                                     std::string_view until = "\r\n\r\n",
                                                     std::chrono::milliseconds timeout = 3000ms);

}  // namespace vyn::test
