#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "core/runtime/env.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/request_builder.hpp"

namespace vyn::sip {
namespace {

// Answers route probes from a table; never touches a socket.
class FakeProber final : public LocalAddressProber {
public:
    std::map<std::string, std::string> routes;  // target "ip:port" -> local ip
    mutable std::vector<std::string> asked;
    std::optional<asio::ip::address> local_address_toward(const SocketAddress& target) const override {
        const auto key = format_socket_address(target);
        asked.push_back(key);
        const auto found = routes.find(key);
        if (found == routes.end()) return std::nullopt;
        return asio::ip::make_address(found->second);
    }
};

SipTransport udp_at(const char* ip, std::uint16_t port, const char* peer = "192.0.2.1") {
    DatagramTransport t;
    t.local_addr = SocketAddress{asio::ip::make_address(ip), port};
    t.peer_addr = SocketAddress{asio::ip::make_address(peer), 5060};
    return SipTransport{t};
}

SipTransport stream_at(const char* ip, std::uint16_t port, StreamKind kind) {
    StreamTransport t;
    t.local_addr = SocketAddress{asio::ip::make_address(ip), port};
    t.kind = kind;
    return SipTransport{t};
}

account::AccountConfig make_account() {
    account::AccountConfig a;
    a.username = "alice";
    a.display_name = "Alice Example";
    a.realm = "pbx.example";
    a.registrar.host = "192.0.2.1";
    a.registrar.port = 5060;
    a.expires_secs = 600;
    a.app_version = "1.2.3";
    a.platform = "Linux x86_64";
    return a;
}

const account::PushParams kPush{"fcm", "proj;x=1", "tok en,\xC3\xA9:/"};

struct BuilderFixture : ::testing::Test {
    runtime::MapEnv env;
    runtime::ScopedEnv scoped{env};
    FakeProber prober;
    account::AccountConfig account = make_account();

    SipHeaders build(const SipTransport& transport, SipMethod method, const account::PushParams& push = {}) {
        const RequestContext context{account, transport, prober};
        return build_outgoing_request(context, transport,
                                      OutgoingRequest{method, "cid@pbx.example", "ftag", "sip:bob@pbx.example", {}, 7},
                                      push);
    }
};

TEST_F(BuilderFixture, NineHeadersInOrder) {
    const auto headers = build(udp_at("192.0.2.10", 40000), SipMethod::known(SipMethod::Kind::REGISTER));
    ASSERT_EQ(headers.size(), 9u);
    const char* names[] = {"Via", "From", "To", "Call-ID", "CSeq", "Max-Forwards", "User-Agent", "Contact", "Allow"};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(headers[i].name, names[i]);
    EXPECT_TRUE(std::regex_match(headers[0].value,
                                 std::regex("SIP/2\\.0/UDP 192\\.0\\.2\\.10:40000;branch=z9hG4bK[A-Za-z0-9]{12};rport")))
        << headers[0].value;
    EXPECT_EQ(headers[1].value, "\"Alice Example\" <sip:alice@pbx.example>;tag=ftag");
    EXPECT_EQ(headers[2].value, "<sip:bob@pbx.example>");
    EXPECT_EQ(headers[3].value, "cid@pbx.example");
    EXPECT_EQ(headers[4].value, "7 REGISTER");
    EXPECT_EQ(headers[5].value, "70");
    EXPECT_EQ(headers[6].value, "VYN-Softphone/1.2.3 (Linux x86_64)");
    EXPECT_EQ(headers[7].value, "<sip:alice@192.0.2.10:40000>;expires=600");
    EXPECT_EQ(headers[8].value, "INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, INFO, NOTIFY, UPDATE");
    EXPECT_TRUE(prober.asked.empty()) << "a usable local address needs no probe";
}

TEST_F(BuilderFixture, ToTagAndFreshBranches) {
    const RequestContext context{account, udp_at("192.0.2.10", 1), prober};
    const OutgoingRequest request{SipMethod::known(SipMethod::Kind::BYE), "c", "f", "sip:b@x", "rtag", 2};
    const auto first = build_outgoing_request(context, context.current_transport, request, {});
    const auto second = build_outgoing_request(context, context.current_transport, request, {});
    EXPECT_EQ(first[2].value, "<sip:b@x>;tag=rtag");
    EXPECT_NE(first[0].value, second[0].value);
}

TEST_F(BuilderFixture, ContactParameters) {
    struct Case {
        const char* name;
        account::TransportKind account_kind;
        SipTransport transport;
        SipMethod method;
        account::PushParams push;
        std::optional<std::string> instance;
        std::string via_token;
        std::string contact;
    };
    const std::string push_text = ";pn-provider=fcm;pn-param=proj%3Bx%3D1;pn-prid=tok%20en%2C%C3%A9:/";
    const std::string id128(128, 'a');
    const Case cases[] = {
        {"UDP register with push", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::REGISTER),
         kPush, {}, "UDP", "<sip:alice@192.0.2.10:5" + push_text + ">;expires=600"},
        {"INVITE never carries push", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::INVITE),
         kPush, {}, "UDP", "<sip:alice@192.0.2.10:5>;expires=600"},
        {"one empty push value drops all", account::TransportKind::udp, udp_at("192.0.2.10", 5),
         SipMethod::known(SipMethod::Kind::REGISTER), account::PushParams{"fcm", "", "t"}, {}, "UDP",
         "<sip:alice@192.0.2.10:5>;expires=600"},
        {"TLS account over TLS", account::TransportKind::tls, stream_at("192.0.2.10", 6, StreamKind::tls),
         SipMethod::known(SipMethod::Kind::OPTIONS), {}, {}, "TLS", "<sip:alice@192.0.2.10:6;transport=tls>;expires=600"},
        {"TCP", account::TransportKind::tcp, stream_at("192.0.2.10", 6, StreamKind::tcp),
         SipMethod::known(SipMethod::Kind::OPTIONS), {}, {}, "TCP", "<sip:alice@192.0.2.10:6;transport=tcp>;expires=600"},
        {"wss account names ws", account::TransportKind::wss, stream_at("192.0.2.10", 6, StreamKind::tcp),
         SipMethod::known(SipMethod::Kind::OPTIONS), {}, {}, "TCP", "<sip:alice@192.0.2.10:6;transport=ws>;expires=600"},
        {"instance of 128", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::OPTIONS), {},
         id128, "UDP", "<sip:alice@192.0.2.10:5>;+sip.instance=\"<" + id128 + ">\";expires=600"},
        {"instance of 129", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::OPTIONS), {},
         id128 + "a", "UDP", "<sip:alice@192.0.2.10:5>;expires=600"},
        {"instance with a space", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::OPTIONS),
         {}, "urn:uuid:a b", "UDP", "<sip:alice@192.0.2.10:5>;expires=600"},
        {"instance with a brace", account::TransportKind::udp, udp_at("192.0.2.10", 5), SipMethod::known(SipMethod::Kind::OPTIONS),
         {}, "{abc}", "UDP", "<sip:alice@192.0.2.10:5>;expires=600"},
        {"IPv6 local address bracketed", account::TransportKind::udp, udp_at("2001:db8::5", 7),
         SipMethod::known(SipMethod::Kind::OPTIONS), {}, "urn:uuid:00-1.x_y", "UDP",
         "<sip:alice@[2001:db8::5]:7>;+sip.instance=\"<urn:uuid:00-1.x_y>\";expires=600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account.registrar.transport = c.account_kind;
        account.instance_id = c.instance;
        const auto headers = build(c.transport, c.method, c.push);
        EXPECT_TRUE(headers[0].value.starts_with("SIP/2.0/" + c.via_token + " ")) << headers[0].value;
        EXPECT_EQ(headers[7].value, c.contact);
        const RequestContext context{account, c.transport, prober};
        EXPECT_TRUE(build_contact_for_client(context).ends_with(";expires=600"));
        EXPECT_EQ(build_contact_for_client(context).find("pn-"), std::string::npos);
    }
}

TEST(UserAgentValue, VersionAndDetail) {
    struct Case {
        std::optional<std::string> version;
        std::optional<std::string> detail;
        std::string value;
    };
    const std::string v64(64, '1');
    const Case cases[] = {
        {"2.0.1", "Windows 11", "VYN-Softphone/2.0.1 (Windows 11)"},
        {v64, {}, "VYN-Softphone/" + v64},
        {v64 + "1", {}, "VYN-Softphone/0.6.49"},
        {"1/2", {}, "VYN-Softphone/0.6.49"},
        {"1(2", {}, "VYN-Softphone/0.6.49"},
        {"   ", {}, "VYN-Softphone/0.6.49"},
        {{}, {}, "VYN-Softphone/0.6.49"},
        {"  1.0 beta+x_y-z  ", "  Linux  ", "VYN-Softphone/1.0 beta+x_y-z (Linux)"},
        {"1.0", "Linux (x86)", "VYN-Softphone/1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_agent_value(c.version, c.detail), c.value);
}

TEST_F(BuilderFixture, AnnouncedHost) {
    struct Case {
        const char* name;
        std::optional<std::string> env_host;
        SipTransport transport;
        std::map<std::string, std::string> routes;
        std::string expected;
    };
    // The route is asked toward the address the transport reached (the registrar or
    // outbound proxy as resolved), whatever name the account gives it.
    const Case cases[] = {
        {"env host trimmed", "  pc.example  ", udp_at("192.0.2.10", 9), {}, "pc.example:9"},
        {"blank env ignored", "   ", udp_at("192.0.2.10", 9), {}, "192.0.2.10:9"},
        {"route toward the transport's peer", {}, udp_at("0.0.0.0", 9),
         {{"192.0.2.1:5060", "198.51.100.8"}, {"8.8.8.8:80", "198.51.100.7"}}, "198.51.100.8:9"},
        {"no route toward the peer: general probe", {}, udp_at("0.0.0.0", 9), {{"8.8.8.8:80", "198.51.100.7"}},
         "198.51.100.7:9"},
        {"loopback peer accepts loopback", {}, udp_at("127.0.0.1", 9, "127.0.0.1"),
         {{"127.0.0.1:5060", "127.0.0.1"}, {"8.8.8.8:80", "192.0.2.2"}}, "127.0.0.1:9"},
        {"loopback route to a public peer refused", {}, udp_at("0.0.0.0", 9),
         {{"192.0.2.1:5060", "127.0.0.1"}, {"8.8.8.8:80", "198.51.100.9"}}, "198.51.100.9:9"},
        {"IPv6 route bracketed", {}, udp_at("::", 9), {{"8.8.8.8:80", "2001:db8::9"}}, "[2001:db8::9]:9"},
        {"every probe fails", {}, udp_at("0.0.0.0", 9), {}, "127.0.0.1:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.unset("SOFTPHONE_CONTACT_HOST");
        if (c.env_host) env.set("SOFTPHONE_CONTACT_HOST", *c.env_host);
        prober.routes = c.routes;
        EXPECT_EQ(resolve_contact_host(c.transport, prober), c.expected);
        const auto headers = build(c.transport, SipMethod::known(SipMethod::Kind::OPTIONS));
        EXPECT_NE(headers[0].value.find(" " + c.expected + ";branch="), std::string::npos) << headers[0].value;
        EXPECT_EQ(headers[7].value, "<sip:alice@" + c.expected + ">;expires=600");
    }
}

TEST_F(BuilderFixture, DisplayNameCannotInjectHeaders) {
    account.display_name = "";
    EXPECT_TRUE(build(udp_at("192.0.2.10", 1), SipMethod::known(SipMethod::Kind::REGISTER))[1].value.starts_with("\"\" <"));

    account.display_name = "A\"B\r\nX-Evil: 1";
    const auto headers = build(udp_at("192.0.2.10", 1), SipMethod::known(SipMethod::Kind::REGISTER));
    const auto wire = serialize_sip_message(
        new_sip_request(SipMethod::known(SipMethod::Kind::REGISTER), "sip:pbx.example", headers, std::nullopt));
    EXPECT_NE(wire.find("\r\nFrom: \"A\\\"B  X-Evil: 1\" <sip:alice@pbx.example>;tag=ftag\r\n"), std::string::npos)
        << wire;
    const auto parsed = parse_sip_message(wire);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->headers.size(), 10u);
    EXPECT_EQ(parsed->headers.back(), (SipHeader{"Content-Length", "0"}));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(parsed->headers[i].name, headers[i].name);
        if (i != 1) {
            EXPECT_EQ(parsed->headers[i].value, headers[i].value);
        }
    }
}

}  // namespace
}  // namespace vyn::sip

namespace vyn::sip {
namespace {

TEST(SystemProber, LoopbackRouteNeedsNoTraffic) {
    // Connecting a UDP socket sends nothing; toward loopback the answer is loopback.
    const auto found = SystemLocalAddressProber{}.local_address_toward({asio::ip::make_address("127.0.0.1"), 5060});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->to_string(), "127.0.0.1");
}

}  // namespace
}  // namespace vyn::sip
