#include "core/sip/socket_address.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vyn::sip {

std::string format_socket_address(const SocketAddress& address) {
    if (address.address.is_v6()) return fmt::format("[{}]:{}", address.address.to_string(), address.port);
    return fmt::format("{}:{}", address.address.to_string(), address.port);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    const auto port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;

    asio::error_code error;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        const auto v6 = asio::ip::make_address_v6(std::string(host), error);
        if (error) return std::nullopt;
        return SocketAddress{v6, static_cast<std::uint16_t>(port)};
    }
    const auto v4 = asio::ip::make_address_v4(std::string(host), error);
    if (error) return std::nullopt;
    return SocketAddress{v4, static_cast<std::uint16_t>(port)};
}

}  // namespace vyn::sip
