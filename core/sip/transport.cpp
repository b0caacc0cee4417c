#include "core/sip/transport.hpp"

namespace vyn::sip {

const SocketAddress& SipTransport::peer_addr() const {
    return std::visit([](const auto& t) -> const SocketAddress& { return t.peer_addr; }, variant);
}

const SocketAddress& SipTransport::local_addr() const {
    return std::visit([](const auto& t) -> const SocketAddress& { return t.local_addr; }, variant);
}

bool SipTransport::connection_lost() const {
    const auto* s = stream();
    return s != nullptr && s->connection->connection_lost.load();
}

SipTransport clone_sip_transport(const SipTransport& transport, const SocketAddress& source) {
    if (const auto* d = transport.datagram()) {
        auto copy = *d;
        copy.receive_state = std::make_shared<ReceiveStateCell>();
        copy.receive_state->state.last_source = source;
        return SipTransport{std::move(copy)};
    }
    return transport;
}

}  // namespace vyn::sip
