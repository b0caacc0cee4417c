#include "core/sip/contact_host.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/format.h>

#include "core/runtime/env.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

bool usable(const asio::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return !address.is_unspecified() && bytes[0] != 127;
    }
    return !address.is_unspecified() && !address.is_loopback();
}

bool is_loopback(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.is_loopback();
}

std::string host_text(const asio::ip::address& address) {
    if (address.is_v6()) return fmt::format("[{}]", address.to_string());
    return address.to_string();
}

}  // namespace

std::optional<asio::ip::address> SystemLocalAddressProber::local_address_toward(const SocketAddress& target) const {
    // Probe sockets are only opened, connected and read synchronously, so one context
    // that never runs serves every probe; making one per probe cost more than the probe.
    static asio::io_context context;
    asio::ip::udp::socket socket(context);
    asio::error_code error;
    const asio::ip::udp::endpoint any(asio::ip::address_v4::any(), 0);
    socket.open(any.protocol(), error);
    if (error) return std::nullopt;
    socket.bind(any, error);
    if (error) return std::nullopt;
    socket.connect(target.udp(), error);
    if (error) return std::nullopt;
    const auto local = socket.local_endpoint(error);
    if (error) return std::nullopt;
    return local.address();
}

const LocalAddressProber& default_local_address_prober() {
    static const SystemLocalAddressProber prober;
    return prober;
}

SocketAddress general_route_probe_target() { return SocketAddress{asio::ip::make_address("8.8.8.8"), 80}; }

std::string resolve_contact_host(const SipTransport& transport,
                                 const LocalAddressProber& prober) {
    const auto port = transport.local_addr().port;

    if (const auto configured = runtime::current_env().get("SOFTPHONE_CONTACT_HOST")) {
        const auto trimmed = runtime::trim_unicode_space(*configured);
        if (is_valid_utf8(*configured) && !trimmed.empty()) return fmt::format("{}:{}", trimmed, port);
    }

    const auto& local = transport.local_addr().address;
    if (usable(local)) return fmt::format("{}:{}", host_text(local), port);

    // Toward where the SIP traffic really goes: the transport's peer is the registrar or
    // outbound proxy as resolved (a registrar named by host name included).
    const auto& peer = transport.peer_addr();
    if (!peer.address.is_unspecified()) {
        if (const auto found = prober.local_address_toward(peer)) {
            if (usable(*found) || (is_loopback(*found) && is_loopback(peer.address))) {
                return fmt::format("{}:{}", host_text(*found), port);
            }
        }
    }

    if (const auto found = prober.local_address_toward(general_route_probe_target())) {
        return fmt::format("{}:{}", host_text(*found), port);
    }
    return fmt::format("127.0.0.1:{}", port);
}

}  // namespace vyn::sip
