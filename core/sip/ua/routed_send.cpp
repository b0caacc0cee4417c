#include "core/sip/ua/routed_send.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/sip/ua/route_set.hpp"

namespace vyn::sip {
namespace {

using Result = std::expected<void, TransportError>;

// A literal stands for itself; a name goes to the system resolver, which Asio runs off
// the I/O threads. The first address of the socket's family wins.
asio::awaitable<std::expected<SocketAddress, TransportError>> hop_address(const UriHop& hop, bool v6_socket) {
    asio::error_code error;
    const auto literal = asio::ip::make_address(hop.host, error);
    if (!error) co_return SocketAddress{literal, hop.port};
    asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
    const auto [resolve_error, results] = co_await resolver.async_resolve(
        hop.host, std::to_string(hop.port), asio::experimental::as_tuple(asio::use_awaitable));
    if (resolve_error)
        co_return std::unexpected(TransportError::io(
            fmt::format("resolve {}:{}: {}", hop.host, hop.port, resolve_error.message()), resolve_error));
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v6() == v6_socket) co_return SocketAddress::from(entry.endpoint());
    }
    co_return std::unexpected(TransportError::io(fmt::format("resolve {}:{}: no usable address", hop.host, hop.port)));
}

}  // namespace

asio::awaitable<Result> send_routed(SipTransport transport, const SipMessage& request, std::string text) {
    const auto* datagram = transport.datagram();
    const auto hop = datagram ? request_next_hop(request) : std::nullopt;
    if (!hop) co_return co_await stream_send_message(std::move(transport), std::move(text));
    auto destination = co_await hop_address(*hop, datagram->local_addr.address.is_v6());
    if (!destination) co_return std::unexpected(std::move(destination.error()));
    co_return co_await send_message_to(std::move(transport), *destination, std::move(text));
}

}  // namespace vyn::sip
