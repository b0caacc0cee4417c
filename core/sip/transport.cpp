#include "core/sip/transport.hpp"

#include <algorithm>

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

void NextHopSources::add(const asio::ip::address& address) {
    constexpr std::size_t kKept = 16;
    std::lock_guard guard(lock_);
    std::erase(addresses_, address);
    addresses_.push_back(address);
    if (addresses_.size() > kKept) addresses_.erase(addresses_.begin());
}

bool NextHopSources::contains(const asio::ip::address& address) const {
    std::lock_guard guard(lock_);
    return std::ranges::find(addresses_, address) != addresses_.end();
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
