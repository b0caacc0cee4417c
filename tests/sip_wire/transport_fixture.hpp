#pragma once

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <string>

#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/transport_connect.hpp"

namespace vyn::sip::testing {

// A runtime whose tasks the test thread drives with block_on or futures.
struct Loop {
    runtime::Runtime runtime{2, "sipwire-test"};

    template <class T>
    T run(asio::awaitable<T> work) {
        return runtime::block_on(runtime, std::move(work));
    }
    template <class T>
    std::future<T> start(asio::awaitable<T> work) {
        return asio::co_spawn(runtime.executor(), std::move(work), asio::use_future);
    }
};

inline const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// A UDP socket on 127.0.0.x with a port the system picks.
inline asio::ip::udp::socket udp_socket(Loop& loop, const char* ip = "127.0.0.1") {
    asio::ip::udp::socket socket(loop.runtime.executor());
    const asio::ip::udp::endpoint local(asio::ip::make_address(ip), 0);
    socket.open(local.protocol());
    socket.bind(local);
    return socket;
}

// A connected TCP pair on loopback: our stream transport and the raw far end, which
// the test drives with blocking calls.
struct StreamPair {
    SipTransport transport;
    asio::ip::tcp::socket far_end;
};

inline StreamPair stream_pair(Loop& loop) {
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), asio::ip::tcp::endpoint(kLoopback, 0));
    asio::ip::tcp::socket client(loop.runtime.executor());
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    const auto local = SocketAddress::from(client.local_endpoint());
    const auto peer = SocketAddress::from(client.remote_endpoint());
    return StreamPair{make_stream_transport(make_tcp_stream_io(std::move(client)), local, peer, StreamKind::tcp),
                      std::move(server)};
}

}  // namespace vyn::sip::testing
