#include <gtest/gtest.h>

#include <thread>

#include "tests/sip_wire/transport_fixture.hpp"
#include "tests/support/openssl_server.hpp"
#include "tests/support/temp_dir.hpp"

// `openssl s_server -trace` records what our TLS client offers.
namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using vyn::test::read_text_file;

std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

TEST(TlsClientHello, FixedSuitesGroupsAndNoResumption) {
    auto dir = test::TempDir::make("sipwire-tls-hello");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    const auto trace = dir->file("trace.txt");
    auto server = test::OpensslServer::start({.tls_files = {}, .mode = "-www", .extra_args = {"-trace", "-msgfile", trace.string()}});
    ASSERT_TRUE(server.has_value()) << server.error();

    testing::Loop loop;
    FixedCertificateStore trust(read_pem_certificates(read_text_file(server->ca_file())));
    for (int i = 0; i < 2; ++i) {
        const auto transport = loop.run(
            transport_connect({"127.0.0.1", server->port(), account::TransportKind::tls, {}}, trust));
        ASSERT_TRUE(transport.has_value()) << "connection " << i << ": " << transport_error_text(transport.error())
                                           << "\n" << read_text_file(trace).substr(0, 3000);
        EXPECT_EQ(transport->stream()->kind, StreamKind::tls);
        // A message goes through the TLS stream whole.
        ASSERT_TRUE(loop.run(stream_send_message(*transport, "OPTIONS sip:x SIP/2.0\r\n\r\n")).has_value());
    }
    std::this_thread::sleep_for(300ms);  // s_server writes its trace asynchronously

    const auto text = read_text_file(trace);
    EXPECT_EQ(count(text, "ClientHello"), 2u) << text.substr(0, 4000);
    const auto hello = text.substr(text.find("ClientHello"));
    const auto suites = hello.substr(hello.find("cipher_suites"), 700);
    const char* expected_suites[] = {
        "TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256",
        "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
        "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
        "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"};
    std::size_t at = 0;
    for (const char* suite : expected_suites) {
        const auto found = suites.find(suite, at);
        ASSERT_NE(found, std::string::npos) << suite << " missing or out of order in\n" << suites;
        at = found;
    }
    EXPECT_EQ(count(suites, "{0x"), 9u + 1u) << "nine suites and the renegotiation signal only\n" << suites;
    const auto groups = hello.substr(hello.find("supported_groups"), 300);
    const auto x25519 = groups.find("ecdh_x25519");
    const auto p256 = groups.find("secp256r1");
    const auto p384 = groups.find("secp384r1");
    ASSERT_NE(x25519, std::string::npos) << groups;
    EXPECT_LT(x25519, p256);
    EXPECT_LT(p256, p384);
    EXPECT_EQ(groups.find("secp521r1"), std::string::npos) << groups;
    EXPECT_EQ(count(text, "pre_shared_key(41)"), 0u) << "no resumption offered";
    EXPECT_EQ(count(text, "session_ticket(35)"), 0u) << "no tickets asked for";
    EXPECT_EQ(count(text, "application_layer_protocol_negotiation"), 0u);
}

TEST(TlsClientHello, UntrustedServerFailsTheHandshake) {
    auto server = test::OpensslServer::start({});
    ASSERT_TRUE(server.has_value()) << server.error();
    testing::Loop loop;
    FixedCertificateStore no_trust{{}};
    const auto result =
        loop.run(transport_connect({"127.0.0.1", server->port(), account::TransportKind::tls, {}}, no_trust));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(transport_error_text(result.error()).starts_with("io: TLS handshake with 127.0.0.1 failed: "))
        << transport_error_text(result.error());
}

}  // namespace
}  // namespace vyn::sip
