#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <string>

#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sip/transport.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/send_tasks.hpp"

namespace vyn::sip {
namespace {

using asio::ip::udp;

// A handler answers a request and goes on to send its own (a transfer's final NOTIFY is
// answered, then the call is ended with a BYE). The answer must be on the wire first,
// even when the task that would send it has not started by then: here its executor is
// one that nothing runs.
TEST(SendOrder, AnAnswerIsOnTheWireBeforeWhatItsHandlerSendsNext) {
    runtime::Runtime rt{1, "send-order"};
    udp::socket peer(rt.context(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    udp::socket ours(rt.context(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto transport = std::make_shared<SipTransport>(
        make_datagram_transport(std::move(ours), SocketAddress::from(peer.local_endpoint())));
    // A missing datagram fails the test instead of hanging it.
    const timeval bound{.tv_sec = 10, .tv_usec = 0};
    ASSERT_EQ(::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    asio::io_context never_run;

    spawn_send_task(never_run.get_executor(), transport, "SIP/2.0 200 OK");
    ASSERT_TRUE(runtime::block_on(rt, transport_send(*transport, "BYE")).has_value());

    for (const char* expected : {"SIP/2.0 200 OK", "BYE"}) {
        std::string buffer(2048, '\0');
        buffer.resize(peer.receive(asio::buffer(buffer)));
        EXPECT_EQ(buffer, expected);
    }
}

}  // namespace
}  // namespace vyn::sip
