/*
 * Runs the SIP transport and request builder against a real Kamailio server over UDP, TCP and TLS.
 * The suite starts one server and shares it, while each test has its own event loop and opens its
 * own connection. A test typically derives an account from the transport kind, connects, builds
 * headers from that account and transport, and passes the request to exchange, which returns the
 * parsed answer. The registration test also computes a digest response and then asks the server
 * what it stored.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/request_builder.hpp"
#include "core/sip/text.hpp"
#include "tests/sip_wire/transport_fixture.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using vyn::test::read_text_file;
using account::TransportKind;

struct KamailioFixture : ::testing::Test {
    // Static because the suite hooks run without a fixture object. Bindings stored by one test
    // therefore remain on the server for the next.
    static inline std::optional<test::Kamailio> kamailio;

    static void SetUpTestSuite() {
        auto started = test::Kamailio::start();
        // The streamed text is evaluated only on failure, so error() is not called on a successful
        // result. The same holds for the other checks here.
        ASSERT_TRUE(started.has_value()) << started.error();
        kamailio.emplace(std::move(*started));
    }
    // Ends the server with the suite instead of leaving it to the destruction of statics at
    // program exit.
    static void TearDownTestSuite() { kamailio.reset(); }

    // A member outlives the locals of the test body, so a transport is destroyed before the loop
    // it ran on.
    testing::Loop loop;

    account::AccountConfig account_for(TransportKind kind) const {
        account::AccountConfig a;
        a.username = "alice";
        a.display_name = "Alice";
        a.realm = "127.0.0.1";
        a.registrar.host = "127.0.0.1";
        // UDP and TCP share one port number; TLS listens on its own.
        a.registrar.port = kind == TransportKind::tls ? kamailio->tls_port() : kamailio->sip_port();
        a.registrar.transport = kind;
        a.expires_secs = 600;
        return a;
    }

    SipTransport connect(const account::AccountConfig& account) {
        // The server's own CA is the trust root, so the TLS case checks a real chain. The store is
        // gone when this function returns, so the connected transport must not depend on it.
        FixedCertificateStore trust(read_pem_certificates(read_text_file(kamailio->ca_file())));
        auto transport = loop.run(transport_connect(
            {account.registrar.host, account.registrar.port, account.registrar.transport, {}}, trust));
        EXPECT_TRUE(transport.has_value()) << transport_error_text(transport.error());
        return std::move(*transport);
    }

    // The next framed message is taken as the answer, without matching Call-ID or CSeq. Keep one
    // request outstanding at a time; the tests compare CSeq themselves where a mix-up would
    // matter.
    SipMessage exchange(const SipTransport& transport, const SipMessage& request) {
        const auto sent = loop.run(stream_send_message(transport, serialize_sip_message(request)));
        EXPECT_TRUE(sent.has_value()) << transport_error_text(sent.error());
        const auto received = loop.run(read_framed_message(transport, 5s));
        EXPECT_TRUE(received.has_value()) << transport_error_text(received.error());
        const auto parsed = parse_sip_message(received->text);
        EXPECT_TRUE(parsed.has_value());
        return *parsed;
    }
};

class KamailioTransports : public KamailioFixture, public ::testing::WithParamInterface<TransportKind> {};

TEST_P(KamailioTransports, RegisterIsChallenged) {
    const auto account = account_for(GetParam());
    const auto transport = connect(account);
    const RequestContext context{account, transport};
    auto headers = build_outgoing_request(
        context, transport,
        {SipMethod::known(SipMethod::Kind::REGISTER), random_alnum(16) + "@127.0.0.1", random_alnum(8),
         "sip:alice@127.0.0.1", {}, 1},
        {});
    headers.push_back({"Expires", "600"});
    const auto request = new_sip_request(SipMethod::known(SipMethod::Kind::REGISTER), "sip:127.0.0.1", headers, {});

    const auto response = exchange(transport, request);
    // response() is null when the parsed message is a request, so this has to stop the test before
    // the status is read.
    ASSERT_NE(response.response(), nullptr);
    EXPECT_EQ(response.response()->status, 401);
    EXPECT_EQ(sip_call_id(response.headers), sip_call_id(request.headers));
    EXPECT_EQ(parse_cseq(response.headers), (CSeq{1, "REGISTER"}));
    const auto challenge = find_header(response.headers, "WWW-Authenticate");
    ASSERT_TRUE(challenge.has_value());
    EXPECT_NE(challenge->find("realm=\"127.0.0.1\""), std::string_view::npos) << *challenge;
    // The Via that comes back is ours, with the port we announced.
    const auto via = find_header(response.headers, "Via");
    ASSERT_TRUE(via.has_value());
    // Including ";branch=" makes the whole port match: a port of 5060 is not found in 50601. It
    // also requires branch to follow the port directly.
    EXPECT_NE(via->find(fmt::format("127.0.0.1:{};branch=", transport.local_addr().port)), std::string_view::npos)
        << *via;
}

TEST_P(KamailioTransports, OptionsIsAnswered) {
    const auto account = account_for(GetParam());
    const auto transport = connect(account);
    const RequestContext context{account, transport};
    const auto uri = fmt::format("sip:127.0.0.1:{}", account.registrar.port);
    const auto headers = build_outgoing_request(
        context, transport,
        {SipMethod::known(SipMethod::Kind::OPTIONS), random_alnum(16) + "@127.0.0.1", random_alnum(8), uri, {}, 2}, {});
    const auto response =
        exchange(transport, new_sip_request(SipMethod::known(SipMethod::Kind::OPTIONS), uri, headers, {}));
    ASSERT_NE(response.response(), nullptr);
    EXPECT_EQ(response.response()->status, 200);
    // The request starts at 2, so an answer with a fixed CSeq of 1 would not pass.
    EXPECT_EQ(parse_cseq(response.headers), (CSeq{2, "OPTIONS"}));
}

// The receive loop reads in short slices: a read that times out is cancelled, and the
// connection (TLS engine included) must carry on as if nothing happened.
TEST_P(KamailioTransports, TimedOutReadsLeaveTheConnectionUsable) {
    const auto account = account_for(GetParam());
    const auto transport = connect(account);
    const RequestContext context{account, transport};
    const auto uri = fmt::format("sip:127.0.0.1:{}", account.registrar.port);
    for (std::uint32_t cseq = 1; cseq <= 10; ++cseq) {
        // Nothing has been asked yet, so the read must run into its 1 ms limit. Only the Timeout
        // kind is accepted; another error would mean the connection itself had suffered.
        const auto idle = loop.run(read_framed_message(transport, 1ms));
        ASSERT_FALSE(idle.has_value());
        ASSERT_EQ(idle.error().kind, TransportError::Kind::Timeout);
        const auto headers = build_outgoing_request(
            context, transport,
            {SipMethod::known(SipMethod::Kind::OPTIONS), random_alnum(16) + "@127.0.0.1", random_alnum(8), uri, {}, cseq},
            {});
        const auto response =
            exchange(transport, new_sip_request(SipMethod::known(SipMethod::Kind::OPTIONS), uri, headers, {}));
        ASSERT_NE(response.response(), nullptr);
        // The number changes in each round, so a late answer to an earlier request cannot pass for
        // this one.
        EXPECT_EQ(parse_cseq(response.headers), (CSeq{cseq, "OPTIONS"}));
    }
    EXPECT_FALSE(transport.connection_lost());
}

// Gives 32 lowercase hex digits for the 16-byte MD5. The case matters, because digest
// authentication hashes the hex text of the first two results again.
std::string md5_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string challenge_param(std::string_view challenge, std::string_view name) {
    const auto key = std::string(name) + "=\"";
    const auto start = challenge.find(key);
    if (start == std::string_view::npos) return {};
    const auto value = challenge.substr(start + key.size());
    return std::string(value.substr(0, value.find('"')));
}

// With credentials the registrar binds the Contact we announce, port included, so
// requests for us reach the transport's own port.
TEST_P(KamailioTransports, RegistrarBindsTheAnnouncedPort) {
    const auto account = account_for(GetParam());
    const auto transport = connect(account);
    const RequestContext context{account, transport};
    const auto call_id = random_alnum(16) + "@127.0.0.1";
    const auto from_tag = random_alnum(8);
    // Both attempts share the Call-ID and From tag captured here, and only the CSeq number and the
    // credentials differ. That makes the second request a retry of the first and not a new
    // registration.
    auto request_with = [&](std::uint32_t cseq, std::optional<std::string> authorization) {
        auto headers = build_outgoing_request(context, transport,
                                              {SipMethod::known(SipMethod::Kind::REGISTER), call_id, from_tag,
                                               "sip:alice@127.0.0.1", {}, cseq},
                                              {});
        headers.push_back({"Expires", "600"});
        if (authorization) headers.push_back({"Authorization", *authorization});
        return new_sip_request(SipMethod::known(SipMethod::Kind::REGISTER), "sip:127.0.0.1", headers, {});
    };
    const auto challenged = exchange(transport, request_with(1, std::nullopt));
    ASSERT_EQ(challenged.response()->status, 401);
    const auto challenge = std::string(*find_header(challenged.headers, "WWW-Authenticate"));
    const auto realm = challenge_param(challenge, "realm");
    const auto nonce = challenge_param(challenge, "nonce");
    const auto ha1 = md5_hex("alice:" + realm + ":alice-secret");
    // The method and URI must equal those of the request line and the uri field below, since the
    // server hashes what it receives.
    const auto ha2 = md5_hex("REGISTER:sip:127.0.0.1");
    // The count, client nonce and qop are hashed as text, so they must be repeated exactly in the
    // header below; changing one in a single place makes the server refuse the response.
    const auto response = md5_hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2);
    const auto authorization = fmt::format(
        "Digest username=\"alice\", realm=\"{}\", nonce=\"{}\", uri=\"sip:127.0.0.1\", response=\"{}\", "
        "algorithm=MD5, cnonce=\"0a4f113b\", qop=auth, nc=00000001",
        realm, nonce, response);

    const auto registered = exchange(transport, request_with(2, authorization));
    ASSERT_EQ(registered.response()->status, 200);
    // A 200 does not tell which address was stored, so the server's own location table is read.
    const auto bindings = kamailio->ul_dump();
    ASSERT_TRUE(bindings.has_value()) << bindings.error();
    const auto contact = fmt::format("sip:alice@127.0.0.1:{}", transport.local_addr().port);
    EXPECT_NE(bindings->find(contact), std::string::npos) << *bindings;
}

// Each of the four tests runs once per kind. The kind's word becomes the test name suffix, so it
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, KamailioTransports,
                         ::testing::Values(TransportKind::udp, TransportKind::tcp, TransportKind::tls),
                         [](const auto& info) { return std::string(account::transport_kind_word(info.param)); });

}  // namespace
}  // namespace vyn::sip
