#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/sip/message.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/transport_error.hpp"

namespace vyn::sip {

// Writes `text`, the wire form of `request`, toward the request's next hop
// (request_next_hop): on UDP to that hop's address, a host name resolved first; a
// request without Route goes to the transport's peer, and a stream carries everything
// to its own peer.
asio::awaitable<std::expected<void, TransportError>> send_routed(SipTransport transport, const SipMessage& request,
                                                                 std::string text);

}  // namespace vyn::sip
