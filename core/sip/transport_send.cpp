#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <optional>
#include <utility>

#include "core/sip/stream_rewrite.hpp"
#include "core/sip/transport.hpp"

namespace vyn::sip {
namespace {

using Result = std::expected<void, TransportError>;

asio::awaitable<Result> send_datagram(const DatagramTransport& transport, const std::string& text,
                                      const SocketAddress& destination) {
    const auto [error, sent] = co_await transport.socket->async_send_to(asio::buffer(text), destination.udp(),
                                                                        asio::experimental::as_tuple(asio::use_awaitable));
    (void)sent;
    if (error) co_return std::unexpected(TransportError::io(error));
    co_return Result{};
}

asio::awaitable<Result> send_stream(const StreamTransport& transport, const std::string& text) {
    const auto wire = rewrite_for_stream(text);
    auto& connection = *transport.connection;
    auto writer = co_await connection.writer.lock();
    if (const auto error = co_await connection.io->write_all(wire)) {
        connection.connection_lost = true;
        co_return std::unexpected(TransportError::io(error));
    }
    if (const auto error = co_await connection.io->flush()) co_return std::unexpected(TransportError::io(error));
    co_return Result{};
}

}  // namespace

asio::awaitable<Result> stream_send_message(SipTransport transport, std::string text) {
    if (const auto* datagram = transport.datagram()) {
        co_return co_await send_datagram(*datagram, text, datagram->peer_addr);
    }
    co_return co_await send_stream(*transport.stream(), text);
}

asio::awaitable<Result> transport_send(SipTransport transport, std::string text) {
    if (const auto* datagram = transport.datagram()) {
        std::optional<SocketAddress> reply_to;
        {
            auto guard = co_await datagram->receive_state->lock.lock();
            reply_to = datagram->receive_state->state.last_source;
        }
        co_return co_await send_datagram(*datagram, text, reply_to.value_or(datagram->peer_addr));
    }
    co_return co_await send_stream(*transport.stream(), text);
}

bool try_send_datagram_now(const SipTransport& transport, const std::string& text) {
    const auto* datagram = transport.datagram();
    if (!datagram) return false;
    std::optional<SocketAddress> reply_to;
    {
        auto guard = datagram->receive_state->lock.try_lock();
        if (!guard) return false;
        reply_to = datagram->receive_state->state.last_source;
    }
    const auto destination = reply_to.value_or(datagram->peer_addr).udp();
    const auto sent = ::sendto(datagram->socket->native_handle(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               destination.data(), static_cast<socklen_t>(destination.size()));
    return sent == static_cast<ssize_t>(text.size());
}

}  // namespace vyn::sip
