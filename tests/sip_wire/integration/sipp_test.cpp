/*
 * Lets the external tool sipp act as client against a socket opened by the test, once over UDP and
 * once over TCP. The socket must be bound first, because its port goes into sipp's command line.
 * The answer_requests coroutine then serves a fixed number of requests and returns an empty string
 * or the reason it stopped, and only after that does the test wait for sipp's own verdict.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "tests/sip_wire/transport_fixture.hpp"
#include "tests/support/sipp.hpp"

// sipp as a UAC sends requests with bodies; our transport must hand each one over
// whole, and our answers through a copy bound to the source must reach sipp.
namespace vyn::sip {
namespace {

using namespace std::chrono_literals;

// Used both for the calls sipp makes and for the requests answered. If the two differed, one side
// would wait for the other until its timeout.
constexpr int kCalls = 25;

// sipp fills in the bracketed words, and [len] becomes the body length. The call number in the
// body makes that length vary between one and two digits. answer_requests looks for the opening
// words of the body, so change both together.
const char* const kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options with a body">
  <send>
    <![CDATA[

      OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:[service]@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Type: text/plain
      Content-Length: [len]

      body of call [call_number] padded xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// Reads `count` requests and answers each with 200 through a copy bound to its source.
asio::awaitable<std::string> answer_requests(SipTransport transport, int count) {
    for (int i = 0; i < count; ++i) {
        const auto received = co_await read_framed_message(transport, 10s);
        if (!received) co_return "read: " + transport_error_text(received.error());
        const auto request = parse_sip_message(received->text);
        if (!request || !request->request()) co_return "not a request: " + received->text;
        // This catches a body that lost its start; the length comparison below catches one that is
        // short or long at the end.
        if (!request->body || !request->body->starts_with("body of call ")) co_return "body cut: " + received->text;
        const auto declared = find_header(request->headers, "Content-Length");
        if (!declared || std::stoul(std::string(*declared)) != request->body->size()) {
            co_return "body length differs from Content-Length: " + received->text;
        }
        SipHeaders headers;
        // The order matters: To must land at index 2, where the tag is added below. That relies on
        // Via, From and To being present, as they are in the scenario.
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
            if (const auto value = find_header(request->headers, name)) headers.push_back({name, std::string(*value)});
        }
        headers[2].value += ";tag=ours";
        const auto reply = clone_sip_transport(transport, received->source);
        const auto sent = co_await transport_send(reply, serialize_sip_message(new_sip_response(200, "OK", headers, {})));
        if (!sent) co_return "send: " + transport_error_text(sent.error());
    }
    co_return "";
}

test::SippRun options_run(std::uint16_t our_port, const char* transport) {
    test::SippRun run;
    run.scenario_xml = kScenario;
    run.target = fmt::format("127.0.0.1:{}", our_port);
    run.transport = transport;
    run.service = "bob";
    run.calls = kCalls;
    run.timeout = 20s;
    // Fifty calls a second start the 25 calls within about half a second, so requests can arrive
    // close together.
    run.extra_args = {"-r", "50"};
    return run;
}

TEST(SippUac, UdpRequestsArriveWhole) {
    testing::Loop loop;
    auto socket = testing::udp_socket(loop);
    const auto our_port = socket.local_endpoint().port();
    auto sipp = test::Sipp::start(options_run(our_port, "u1"));
    ASSERT_TRUE(sipp.has_value()) << sipp.error();
    // sipp's requests come from 127.0.0.1: the source filter lets them in.
    const auto transport = make_datagram_transport(std::move(socket), SocketAddress{testing::kLoopback, sipp->port()});
    EXPECT_EQ(loop.run(answer_requests(transport, kCalls)), "");
    const auto result = sipp->wait();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

TEST(SippUac, TcpRequestsArriveWhole) {
    testing::Loop loop;
    // Port 0 lets the system choose a free port. Listening starts here, so sipp's connection can
    // queue until accept is called.
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    auto sipp = test::Sipp::start(options_run(acceptor.local_endpoint().port(), "t1"));
    ASSERT_TRUE(sipp.has_value()) << sipp.error();
    auto socket = acceptor.accept();
    // Both endpoints are read before the socket is moved into the stream below. One accept is
    // enough because t1 makes sipp use a single connection for its calls.
    const auto local = SocketAddress::from(socket.local_endpoint());
    const auto peer = SocketAddress::from(socket.remote_endpoint());
    const auto transport = make_stream_transport(make_tcp_stream_io(std::move(socket)), local, peer, StreamKind::tcp);
    EXPECT_EQ(loop.run(answer_requests(transport, kCalls)), "");
    const auto result = sipp->wait();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

}  // namespace
}  // namespace vyn::sip
