#include <gtest/gtest.h>

#include <array>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/ua/inbound_invite.hpp"
#include "core/sip/ua/invite_response.hpp"
#include "core/sip/ua/route_set.hpp"
#include "core/sip/ua/sent_invites.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/transactions.hpp"
#include "tests/sip_dialog/dialog_fixture.hpp"

namespace vyn::sip {
namespace {

using test::header_of;

SipHeaders record_routes(std::initializer_list<const char*> values) {
    SipHeaders headers{{"Via", "SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKx"}};
    for (const char* value : values) headers.push_back({"Record-Route", value});
    return headers;
}

std::vector<std::string> route_values(const SipMessage& request) {
    std::vector<std::string> out;
    for (const auto& header : request.headers)
        if (vyn::runtime::ascii_iequals(header.name, "Route")) out.push_back(header.value);
    return out;
}

TEST(RouteSet, CalleeKeepsTheOrderAndCallerReversesIt) {
    // Two values in one header count as two, a comma inside a display name or <...> does not.
    const auto headers = record_routes({"<sip:p1.example;lr>, \"a, b\" <sip:p2.example;lr;x=1,2>",
                                        "<sip:p3.example;lr>"});
    const std::vector<std::string> in_order{"<sip:p1.example;lr>", "\"a, b\" <sip:p2.example;lr;x=1,2>",
                                            "<sip:p3.example;lr>"};
    EXPECT_EQ(callee_route_set(headers), in_order);
    EXPECT_EQ(caller_route_set(headers),
              (std::vector<std::string>{in_order[2], in_order[1], in_order[0]}));
    EXPECT_TRUE(callee_route_set(record_routes({})).empty());
}

TEST(RouteSet, RequestsCarryTheWholeSetAndGoToItsFirstHop) {
    const SipHeaders standard{{"Via", "v"}, {"From", "f"}, {"Max-Forwards", "70"}, {"Contact", "c"}};
    const std::string target = "sip:bob@192.0.2.7:5070";
    struct Case {
        const char* name;
        std::vector<std::string> route_set;
        std::string request_uri;
        std::vector<std::string> routes;
        std::optional<std::string> hop;  // "host:port"
    };
    const std::vector<Case> cases{
        {"no route set", {}, target, {}, std::nullopt},
        {"two proxies",
         {"<sip:127.0.0.1;lr;ftag=abc>", "<sip:198.51.100.1:5080;lr>"},
         target,
         {"<sip:127.0.0.1;lr;ftag=abc>", "<sip:198.51.100.1:5080;lr>"},
         "127.0.0.1:5060"},
        {"one proxy on a name and port",
         {"<sip:proxy@pbx.example:5080;transport=udp;lr>"},
         target,
         {"<sip:proxy@pbx.example:5080;transport=udp;lr>"},
         "pbx.example:5080"},
    };
    for (const auto& c : cases) {
        const auto request = new_routed_request(SipMethod::known(SipMethod::Kind::BYE), target, c.route_set,
                                                 standard, std::nullopt);
        EXPECT_EQ(request.request()->uri, c.request_uri) << c.name;
        EXPECT_EQ(route_values(request), c.routes) << c.name;
        if (!c.routes.empty()) {
            EXPECT_EQ(request.headers[3].name, "Route") << c.name << ": Route follows Max-Forwards";
        }
        const auto hop = request_next_hop(request);
        ASSERT_EQ(hop.has_value(), c.hop.has_value()) << c.name;
        if (hop) {
            EXPECT_EQ(hop->host + ":" + std::to_string(hop->port), *c.hop) << c.name;
        }
    }
}

TEST(RouteSet, UriHops) {
    struct Case {
        const char* uri;
        std::optional<std::string> host;
        std::uint16_t port = 0;
    };
    const std::vector<Case> cases{
        {"sip:127.0.0.1;lr;ftag=x", "127.0.0.1", 5060},
        {"sip:proxy@pbx.example:5080;transport=tcp", "pbx.example", 5080},
        {"sips:pbx.example;lr", "pbx.example", 5061},
        {"sip:pbx.example;transport=TLS;lr", "pbx.example", 5061},
        {"SIP:[2001:db8::1]:5070;LR", "2001:db8::1", 5070},
        {"sip:pbx.example:70000;lr", std::nullopt},
        {"sip:;lr", std::nullopt},
        {"tel:+15551234", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto hop = uri_hop(c.uri);
        ASSERT_EQ(hop.has_value(), c.host.has_value()) << c.uri;
        if (!hop) continue;
        EXPECT_EQ(hop->host, *c.host) << c.uri;
        EXPECT_EQ(hop->port, c.port) << c.uri;
    }
}

// The user agent with a second loopback socket standing for a proxy on another port
// than the registrar's: what it receives went to the route's address.
class DialogRoutes : public test::DialogFixture {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        hop_.open(asio::ip::udp::v4());
        hop_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        hop_.non_blocking(true);
    }

    std::string hop_route() const {
        return fmt::format("<sip:127.0.0.1:{};lr;ftag=lt>", hop_.local_endpoint().port());
    }

    std::vector<std::string> hop_received() {
        settle();
        std::vector<std::string> out;
        std::array<char, 65536> buffer{};
        std::error_code ec;
        while (true) {
            const auto n = hop_.receive(asio::buffer(buffer), 0, ec);
            if (ec) break;
            out.emplace_back(buffer.data(), n);
        }
        return out;
    }

    asio::ip::udp::socket hop_{ctx};
};

TEST_F(DialogRoutes, AnInboundCallKeepsTheInvitesRecordRouteInOrder) {
    const auto invite = test::peer_invite("rr-in", "z9hG4bKrrin", 1, "peer1",
                                          "Record-Route: " + hop_route() + ", <sip:198.51.100.1;lr>\r\n");
    ASSERT_TRUE(deliver(invite));
    (void)peer_received();
    const CallKey in_key{"rr-in"};
    const auto stored = clone_dialog(*client, in_key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->route_set, (std::vector<std::string>{hop_route(), "<sip:198.51.100.1;lr>"}));
}

TEST_F(DialogRoutes, TheFirstAnswerFixesAnOutgoingCallsRouteSetAndLaterOnesLeaveIt) {
    client->dialogs.with([](auto& map) {
        auto& d = map.at(CallKey{"d1"});
        d.inbound = false;
        d.answered_at.reset();
        d.state = CallState::dialing;
    });
    const auto answer = [&](const std::string& record_route, const std::string& contact) {
        auto parsed = parse_sip_message(
            "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKa\r\nFrom: <sip:alice@127.0.0.1>;tag=lt\r\n"
            "To: <sip:bob@127.0.0.1>;tag=rt\r\nCall-ID: d1\r\nCSeq: 1 INVITE\r\n" +
            record_route + "Contact: <" + contact + ">\r\nContent-Length: 0\r\n\r\n");
        ASSERT_TRUE(parsed);
        apply_invite_response(*client, key, *parsed);
    };
    answer("Record-Route: <sip:198.51.100.1;lr>\r\nRecord-Route: " + hop_route() + "\r\n",
           "sip:bob@127.0.0.1:5101");
    EXPECT_EQ(dialog().route_set, (std::vector<std::string>{hop_route(), "<sip:198.51.100.1;lr>"}));

    send_ack_for_2xx(*client, key);
    const auto acks = hop_received();
    ASSERT_EQ(acks.size(), 1u) << "the ACK goes to the first route's address";
    EXPECT_TRUE(acks.front().starts_with("ACK sip:bob@127.0.0.1:5101 SIP/2.0\r\n")) << acks.front();
    EXPECT_EQ(test::count_headers(acks.front(), "Route"), 2);
    EXPECT_EQ(header_of(acks.front(), "Route"), hop_route());
    EXPECT_TRUE(peer_received().empty()) << "nothing went to the registrar";

    // A target refresh moves the remote target only.
    answer("Record-Route: <sip:203.0.113.9;lr>\r\n", "sip:bob@127.0.0.1:5102");
    EXPECT_EQ(dialog().remote_target, "sip:bob@127.0.0.1:5102");
    EXPECT_EQ(dialog().route_set, (std::vector<std::string>{hop_route(), "<sip:198.51.100.1;lr>"}));
}

// The first proxy on another address than the registrar's: the request goes there and
// its answer, from there, is read.
TEST_F(DialogRoutes, ANextHopOnAnotherAddressIsSentToAndHeardFrom) {
    asio::ip::udp::socket proxy(ctx, {asio::ip::make_address_v4("127.0.0.2"), 0});
    proxy.non_blocking(true);
    const std::string route = fmt::format("<sip:127.0.0.2:{};lr>", proxy.local_endpoint().port());
    auto headers = build_request(*client, SipMethod::known(SipMethod::Kind::INFO), "d1", "lt", "sip:bob@127.0.0.1",
                                 std::string_view("rt"), take_cseq(*client));
    auto outcome = start(send_request(
        client, new_routed_request(SipMethod::known(SipMethod::Kind::INFO), "sip:bob@127.0.0.1:5099", {route},
                                   std::move(headers), std::nullopt)));
    std::array<char, 65536> buffer{};
    asio::ip::udp::endpoint from;
    std::error_code ec;
    const auto n = proxy.receive_from(asio::buffer(buffer), from, 0, ec);
    ASSERT_FALSE(ec) << "nothing reached the next hop: " << ec.message();
    const std::string request(buffer.data(), n);
    EXPECT_EQ(header_of(request, "Route"), route);
    proxy.send_to(asio::buffer(response_to(request, 200)), from);
    for (int i = 0; i < 50 && !*outcome; ++i) {
        advance(std::chrono::milliseconds(100));
        settle();
    }
    ASSERT_TRUE(*outcome) << "no outcome";
    ASSERT_TRUE(**outcome) << (*outcome)->error();
    EXPECT_EQ((*outcome)->value().response()->status, 200);
}

}  // namespace
}  // namespace vyn::sip
