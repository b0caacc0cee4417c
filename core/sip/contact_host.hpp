#pragma once

#include <asio/ip/address.hpp>

#include <optional>
#include <string>

#include "core/sip/socket_address.hpp"
#include "core/sip/transport.hpp"

namespace vyn::sip {

// Asks the system which local address would carry UDP traffic toward an address. A
// connected, unsent UDP socket answers that; tests put a fake in its place so that
// nothing depends on this machine's routes.
class LocalAddressProber {
public:
    virtual ~LocalAddressProber() = default;
    // Nothing when any socket operation fails.
    virtual std::optional<asio::ip::address> local_address_toward(const SocketAddress& target) const = 0;
};

// Binds 0.0.0.0:0, connects (no datagram leaves) and reads the local address.
class SystemLocalAddressProber final : public LocalAddressProber {
public:
    std::optional<asio::ip::address> local_address_toward(const SocketAddress& target) const override;
};

const LocalAddressProber& default_local_address_prober();

// The address toward which the last-resort probe asks for a route: a public
// resolver's, only ever used to pick a local address.
SocketAddress general_route_probe_target();

// "host:port" that we announce in Via and Contact for `transport`: the port is the
// transport's local port; the host is SOFTPHONE_CONTACT_HOST, else a usable local
// address of the transport, else the route toward the transport's peer (the registrar or
// outbound proxy as resolved), else the general route, else 127.0.0.1. IPv6 addresses we
// found ourselves are bracketed.
std::string resolve_contact_host(const SipTransport& transport,
                                 const LocalAddressProber& prober = default_local_address_prober());

}  // namespace vyn::sip
