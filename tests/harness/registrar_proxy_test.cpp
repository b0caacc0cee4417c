#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <string_view>

#include "tests/harness/sip_text.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/loopback_socket.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

// `sip_request` with a tag on To, as a request inside a dialog carries, and the proxy's
// own Route unless `routed` is false.
std::string in_dialog_request(std::string_view method, std::string_view request_uri, std::uint16_t port,
                              bool routed = true) {
    auto request = sip_request(method, request_uri, "UDP", port,
                               routed ? fmt::format("Route: <sip:127.0.0.1:{};lr>\r\n", port) : std::string{});
    request.insert(request.find("\r\nCall-ID"), ";tag=far");
    return request;
}

// The shape the SIP tests build on: a far-end phone registered with kamailio, reached
// through it as a proxy.
TEST(RegistrarProxy, RoutesACallToARegisteredPhone) {
    auto kamailio = Kamailio::start(KamailioOptions{.tls = false, .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto bob = Baresip::start(BaresipOptions{
        .registrar = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .password = "bob-secret",
    });
    ASSERT_TRUE(bob) << bob.error();
    auto registered = bob->wait_event("REGISTER_OK");
    ASSERT_TRUE(registered) << registered.error();
    auto location = kamailio->ul_dump();
    ASSERT_TRUE(location) << location.error();
    EXPECT_NE(location->find("AoR: bob"), std::string::npos) << *location;

    auto call = run_sipp(SippRun{
        .scenario_file = source_file("tests/integration/sipp/calls/uac_hangs_up.xml"),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .timeout = std::chrono::seconds(15),
        .keys = {{"callee", "bob"}},
    });
    ASSERT_TRUE(call) << call.error();
    EXPECT_TRUE(call->ok()) << call->summary();
    auto established = bob->wait_event("CALL_ESTABLISHED");
    EXPECT_TRUE(established) << established.error();
}

TEST(RegistrarProxy, ChallengesRequestsWhenAskedTo) {
    auto kamailio = Kamailio::start(
        KamailioOptions{.tls = false, .proxy = true, .authenticate_requests = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    const auto port = kamailio->sip_port();
    auto reply = udp_exchange(port, sip_request("INVITE", "sip:bob@127.0.0.1", "UDP", port));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(status_line(*reply), "SIP/2.0 407 Proxy Authentication Required");
    EXPECT_NE(reply->find("Proxy-Authenticate: Digest realm=\"127.0.0.1\""), std::string::npos)
        << *reply;
}

TEST(RegistrarProxy, RefusesACallToSomeoneNotRegistered) {
    auto kamailio = Kamailio::start(KamailioOptions{.tls = false, .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    const auto port = kamailio->sip_port();
    auto reply = udp_exchange(port, sip_request("INVITE", "sip:carol@127.0.0.1", "UDP", port));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(status_line(*reply), "SIP/2.0 404 Not Found");
}

// A contact off the machine is registered but never reached: the proxy refuses to relay.
TEST(RegistrarProxy, NeverRelaysOffLoopback) {
    auto kamailio = Kamailio::start(KamailioOptions{.tls = false, .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    const auto port = kamailio->sip_port();
    auto registered = run_sipp(SippRun{
        .scenario_file = source_file("tests/harness/register.xml"),
        .target = "127.0.0.1:" + std::to_string(port),
        .timeout = std::chrono::seconds(5),
        .keys = {{"user", "bob"}, {"contact", "sip:bob@192.0.2.1:5060"}},
        .extra_args = {"-au", "bob", "-ap", "bob-secret"},
    });
    ASSERT_TRUE(registered) << registered.error();
    ASSERT_TRUE(registered->ok()) << registered->summary();
    auto reply = udp_exchange(port, sip_request("INVITE", "sip:bob@127.0.0.1", "UDP", port));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(status_line(*reply), "SIP/2.0 403 Loopback Only");
    // Nor does an in-dialog request aimed straight at a contact off the machine.
    reply = udp_exchange(port, in_dialog_request("BYE", "sip:bob@192.0.2.1:5060", port));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(status_line(*reply), "SIP/2.0 403 Loopback Only");
}

// An in-dialog request reaches a phone's contact on another 127.0.0.1 port only when it
// carries the route set: without it the proxy answers 404 "Not here", as a real one does.
TEST(RegistrarProxy, RelaysInDialogRequestsOnlyAlongTheirRouteSet) {
    auto kamailio = Kamailio::start(KamailioOptions{.tls = false, .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    PosixSocket phone(SOCK_DGRAM);
    const auto phone_port = free_port();
    ASSERT_TRUE(phone_port) << phone_port.error();
    const auto address = loopback_address(*phone_port);
    ASSERT_EQ(::bind(phone.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval wait{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(phone.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    const auto target = fmt::format("sip:bob-phone@127.0.0.1:{}", *phone_port);
    auto refused = udp_exchange(kamailio->sip_port(), in_dialog_request("BYE", target, kamailio->sip_port(), false));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(status_line(*refused), "SIP/2.0 404 Not here");
    // With the route set the proxy answers nothing itself; what matters is what reaches the phone.
    (void)udp_exchange(kamailio->sip_port(), in_dialog_request("BYE", target, kamailio->sip_port()), 200ms);
    std::array<char, 4096> buffer{};
    const auto received = ::recv(phone.fd(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(received, 0) << "nothing relayed to " << target;
    EXPECT_EQ(status_line(std::string_view(buffer.data(), static_cast<std::size_t>(received))),
              "BYE " + target + " SIP/2.0");
}

}  // namespace
}  // namespace vyn::test
