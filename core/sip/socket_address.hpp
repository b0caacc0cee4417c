#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::sip {

// An IP address with its port, whatever the socket type.
struct SocketAddress {
    asio::ip::address address;
    std::uint16_t port = 0;

    bool operator==(const SocketAddress&) const = default;

    asio::ip::udp::endpoint udp() const { return {address, port}; }
    asio::ip::tcp::endpoint tcp() const { return {address, port}; }
    static SocketAddress from(const asio::ip::udp::endpoint& e) { return {e.address(), e.port()}; }
    static SocketAddress from(const asio::ip::tcp::endpoint& e) { return {e.address(), e.port()}; }
};

// "192.0.2.1:5060" or "[2001:db8::1]:5060".
std::string format_socket_address(const SocketAddress& address);

// Reads "a.b.c.d:port" or "[v6]:port"; anything else (a bare IPv6 literal, a host
// name, a missing or out-of-range port) is no socket address.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace vyn::sip
