#include "core/sip/transport_connect.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"
#include "core/sip/tls_client.hpp"

namespace vyn::sip {
namespace {

using Result = std::expected<SipTransport, TransportError>;
using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

// A literal resolves to itself without asking the resolver; a name goes to the
// system resolver (which Asio runs off the I/O threads).
asio::awaitable<std::expected<std::vector<asio::ip::address>, TransportError>> resolve(std::string_view host,
                                                                                        std::uint16_t port) {
    asio::error_code literal_error;
    const auto literal = asio::ip::make_address(std::string(host), literal_error);
    if (!literal_error) co_return std::vector<asio::ip::address>{literal};

    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    const auto [error, results] =
        co_await resolver.async_resolve(std::string(host), std::to_string(port), as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(TransportError::io(fmt::format("resolve {}:{}: {}", host, port, error.message()), error));
    std::vector<asio::ip::address> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
    co_return addresses;
}

// The peer to talk to, and every address its host resolved to.
struct RemotePeer {
    SocketAddress chosen;
    std::vector<asio::ip::address> addresses;
};

asio::awaitable<std::expected<RemotePeer, TransportError>> remote_address(const TransportTarget& target) {
    if (auto literal = parse_socket_address(fmt::format("{}:{}", target.host, target.port)))
        co_return RemotePeer{*literal, {literal->address}};
    auto addresses = co_await resolve(target.host, target.port);
    if (!addresses) co_return std::unexpected(addresses.error());
    if (addresses->empty()) {
        co_return std::unexpected(TransportError::io(fmt::format("no addresses for {}:{}", target.host, target.port)));
    }
    const auto v4 = std::ranges::find_if(*addresses, [](const asio::ip::address& a) { return a.is_v4(); });
    const auto chosen = v4 != addresses->end() ? *v4 : addresses->front();
    co_return RemotePeer{SocketAddress{chosen, target.port}, std::move(*addresses)};
}

asio::awaitable<Result> bind_udp(const RemotePeer& peer) {
    auto bind_host = std::string("0.0.0.0");
    if (const auto configured = runtime::current_env().get("SOFTPHONE_UDP_BIND_HOST")) {
        const auto trimmed = runtime::trim_unicode_space(*configured);
        if (!trimmed.empty() && is_valid_utf8(*configured)) bind_host = std::string(trimmed);
    }
    std::vector<asio::ip::address> candidates;
    if (auto literal = parse_socket_address(fmt::format("{}:0", bind_host))) {
        candidates.push_back(literal->address);
    } else {
        auto resolved = co_await resolve(bind_host, 0);
        if (!resolved) co_return std::unexpected(resolved.error());
        candidates = std::move(*resolved);
    }
    if (candidates.empty()) co_return std::unexpected(TransportError::io("could not resolve to any address"));

    const auto executor = co_await asio::this_coro::executor;
    asio::error_code last_error;
    for (const auto& address : candidates) {
        asio::ip::udp::socket socket(executor);
        const asio::ip::udp::endpoint local(address, 0);
        socket.open(local.protocol(), last_error);
        if (last_error) continue;
        socket.bind(local, last_error);
        if (last_error) continue;
        co_return make_datagram_transport(std::move(socket), peer.chosen, peer.addresses);
    }
    co_return std::unexpected(TransportError::io(last_error));
}

}  // namespace

SipTransport make_datagram_transport(asio::ip::udp::socket socket, const SocketAddress& peer,
                                     std::vector<asio::ip::address> registrar) {
    asio::error_code error;
    const auto local = socket.local_endpoint(error);
    DatagramTransport transport;
    transport.peer_addr = peer;
    transport.local_addr = SocketAddress::from(local);
    transport.socket = std::make_shared<asio::ip::udp::socket>(std::move(socket));
    transport.receive_state = std::make_shared<ReceiveStateCell>();
    transport.next_hops = std::make_shared<NextHopSources>();
    if (registrar.empty()) registrar.push_back(peer.address);
    transport.request_sources = std::make_shared<RequestSources>(std::move(registrar));
    return SipTransport{std::move(transport)};
}

SipTransport make_stream_transport(std::unique_ptr<StreamIo> io, const SocketAddress& local, const SocketAddress& peer,
                                   StreamKind kind) {
    StreamTransport transport;
    transport.local_addr = local;
    transport.peer_addr = peer;
    transport.kind = kind;
    transport.connection = std::make_shared<StreamConnection>(std::move(io));
    return SipTransport{std::move(transport)};
}

asio::awaitable<Result> transport_connect(TransportTarget target, const CertificateStore& trust) {
    const auto remote = co_await remote_address(target);
    if (!remote) co_return std::unexpected(remote.error());
    const SocketAddress& peer = remote->chosen;

    switch (target.kind) {
        case account::TransportKind::udp: co_return co_await bind_udp(*remote);
        case account::TransportKind::wss:
            co_return std::unexpected(TransportError::unsupported_kind(account::TransportKind::wss));
        case account::TransportKind::tcp:
        case account::TransportKind::tls: break;
    }

    const bool tls = target.kind == account::TransportKind::tls;
    std::shared_ptr<asio::ssl::context> tls_config;
    if (tls) {
        auto built = build_tls_client_config(trust);
        if (!built) co_return std::unexpected(built.error());
        tls_config = std::move(*built);
    }

    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    runtime::Timer limit(co_await asio::this_coro::executor);
    limit.expires_at(runtime::deadline_after(kStreamConnectLimit));
    auto connected = co_await (socket.async_connect(peer.tcp(), as_tuple(asio::use_awaitable)) ||
                               limit.async_wait(as_tuple(asio::use_awaitable)));
    if (const auto state = co_await asio::this_coro::cancellation_state;
        state.cancelled() != asio::cancellation_type::none) {
        throw std::system_error(asio::error::operation_aborted);  // the caller's task was aborted
    }
    // Past the limit it fails as the kernel's own time-out would, only sooner.
    if (connected.index() == 1) co_return std::unexpected(TransportError::io(asio::error::timed_out));
    if (const auto [connect_error] = std::get<0>(connected); connect_error) {
        co_return std::unexpected(TransportError::io(connect_error));
    }

    asio::error_code error;
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) co_return std::unexpected(TransportError::io(error));
    const auto local = socket.local_endpoint(error);
    if (error) co_return std::unexpected(TransportError::io(error));

    if (!tls) {
        co_return make_stream_transport(make_tcp_stream_io(std::move(socket)), SocketAddress::from(local), peer,
                                        StreamKind::tcp);
    }
    const auto server_name = target.tls_server_name.value_or(target.host);
    auto stream = co_await tls_connect(server_name, std::move(socket), tls_config);
    if (!stream) co_return std::unexpected(stream.error());
    co_return make_stream_transport(make_tls_stream_io(std::move(*stream), std::move(tls_config)),
                                    SocketAddress::from(local), peer, StreamKind::tls);
}

}  // namespace vyn::sip
