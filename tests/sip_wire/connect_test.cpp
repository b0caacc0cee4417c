/*
 * Tests how a SIP transport is opened over UDP, TCP and TLS, which error text each failure gives,
 * and how TLS trust is set up. Connects run on the fixture's loop while the test thread plays the
 * server with blocking sockets. Where the far end has to act, a test therefore starts the connect,
 * accepts, and collects the result from a future; where it does not, connect() waits for the
 * result directly. The TLS connects here end before any certificate is checked, and the
 * certificate rules have tests of their own without a network.
 */
#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/runtime/env.hpp"
#include "core/sip/tls_client.hpp"
#include "tests/sip_wire/test_certificates.hpp"
#include "tests/sip_wire/transport_fixture.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using account::TransportKind;
using testing::Loop;

// The member order matters: `env` must exist before `scoped_env` installs it, and it has to
// outlive it. The store holds no anchors, which suffices because no TLS test in this fixture
// completes a handshake.
struct ConnectFixture : ::testing::Test {
    Loop loop;
    runtime::MapEnv env;
    runtime::ScopedEnv scoped_env{env};
    FixedCertificateStore no_trust{{}};

    // Blocks until the connect has ended, so it suits cases that need no accept() from the test
    // thread.
    std::expected<SipTransport, TransportError> connect(TransportTarget target) {
        return loop.run(transport_connect(std::move(target), no_trust));
    }
};

// Opening a UDP transport involves no handshake, so the peer addresses need not be reachable.
TEST_F(ConnectFixture, UdpBinding) {
    struct Case {
        const char* name;
        std::string host;
        std::optional<std::string> bind_host;
        std::string peer;
        std::string local_ip;
    };
    // The local address comes from the environment variable, not from the peer's address family:
    // the IPv6 peer still gets 0.0.0.0. A value of blanks counts as unset.
    const Case cases[] = {
        {"IPv4 literal", "10.0.0.5", {}, "10.0.0.5:5060", "0.0.0.0"},
        {"bare IPv6 literal", "::1", {}, "[::1]:5060", "0.0.0.0"},
        {"bind host trimmed", "10.0.0.5", " 127.0.0.1 ", "10.0.0.5:5060", "127.0.0.1"},
        {"blank bind host", "10.0.0.5", "  ", "10.0.0.5:5060", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each round, or the bind host of one case would carry over into the next.
        env.unset("SOFTPHONE_UDP_BIND_HOST");
        if (c.bind_host) env.set("SOFTPHONE_UDP_BIND_HOST", *c.bind_host);
        const auto transport = connect({c.host, 5060, TransportKind::udp, {}});
        ASSERT_TRUE(transport.has_value()) << transport_error_text(transport.error());
        ASSERT_TRUE(transport->is_datagram());
        EXPECT_EQ(format_socket_address(transport->peer_addr()), c.peer);
        EXPECT_EQ(transport->local_addr().address.to_string(), c.local_ip);
        // A port other than 0 shows that the socket is really bound and the system has assigned
        // one.
        EXPECT_NE(transport->local_addr().port, 0);
        EXPECT_FALSE(transport->datagram()->receive_state->state.last_source.has_value());
    }
}

TEST_F(ConnectFixture, WssIsUnsupported) {
    const auto result = connect({"10.0.0.5", 443, TransportKind::wss, {}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "transport Wss not available in this build");
}

TEST_F(ConnectFixture, TcpStream) {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    const auto port = acceptor.local_endpoint().port();
    // Has to be started, not awaited, since the accept below happens on this thread.
    auto pending = loop.start(transport_connect({"127.0.0.1", port, TransportKind::tcp, {}}, no_trust));
    // Kept in scope to the end: closing it would end the connection that connection_lost() is
    // asked about.
    auto far_end = acceptor.accept();
    const auto transport = pending.get();
    ASSERT_TRUE(transport.has_value()) << transport_error_text(transport.error());
    ASSERT_NE(transport->stream(), nullptr);
    EXPECT_EQ(transport->stream()->kind, StreamKind::tcp);
    EXPECT_EQ(transport->peer_addr().port, port);
    EXPECT_EQ(SocketAddress::from(far_end.remote_endpoint()), transport->local_addr());
    EXPECT_FALSE(transport->connection_lost());
    // A stream has no message boundaries, so the reader depends on Content-Length to find the end
    // of a body, and the limits bound what one peer can make it buffer.
    const auto& framing = transport->stream()->connection->framing;
    EXPECT_EQ(framing.max_frame, 65536u);
    EXPECT_EQ(framing.max_body, 32768u);
    EXPECT_TRUE(framing.require_content_length);
    EXPECT_GE(framing.buffer.capacity(), 4096u);
}

// Binding and then closing an acceptor yields a port on which nothing listens, so the system
// refuses the connect at once.
TEST_F(ConnectFixture, RefusedTcpConnectIsIo) {
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    const auto port = acceptor.local_endpoint().port();
    acceptor.close();
    const auto result = connect({"127.0.0.1", port, TransportKind::tcp, {}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "io: Connection refused");
}

TEST_F(ConnectFixture, TlsHandshakeTimesOutOnTheInjectedClock) {
    // Installed before the connect starts, so that the handshake deadline is computed from this
    // clock. The waits on the future below still run in real time.
    runtime::ManualClock clock(runtime::MonotonicClock::time_point{std::chrono::hours(1)});
    runtime::ScopedClock scoped(clock);
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    auto pending = loop.start(
        transport_connect({"127.0.0.1", acceptor.local_endpoint().port(), TransportKind::tls, {}}, no_trust));
    auto silent = acceptor.accept();  // takes the ClientHello and never answers
    // The handshake deadline is fixed before the ClientHello leaves.
    std::array<char, 5> record_header{};
    // Waiting for the first bytes proves that the deadline is already set. If the clock moved
    // earlier, the 10 s would be counted from the later instant and the test would fail.
    asio::read(silent, asio::buffer(record_header));

    clock.advance(9999ms);
    // The 100 ms are real time, enough for the loop to act on a timer that fired too early. At
    // 9999 ms none may have; the next millisecond completes the 10 s.
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto result = pending.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "timeout waiting for SIP response");
}

// A close in mid-handshake must be reported as an end of stream, with the server name in the text.
// The peer therefore has to close in an orderly way, since a reset would give a different error.
TEST_F(ConnectFixture, TlsPeerClosingDuringHandshake) {
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    auto pending = loop.start(transport_connect(
        {"127.0.0.1", acceptor.local_endpoint().port(), TransportKind::tls, "localhost"}, no_trust));
    {
        auto far_end = acceptor.accept();
        // A TLS record starts with its type, two version bytes and a big-endian length: length
        // bytes 0x02 0x00 mean 2 * 256 + 0 = 512 bytes to follow. The casts below keep bytes from
        // 0x80 up from turning negative where char is signed.
        std::array<char, 5> record_header{};
        asio::read(far_end, asio::buffer(record_header));
        EXPECT_EQ(record_header[0], 0x16) << "a TLS handshake record";
        // Take the whole ClientHello so that closing sends FIN, not a reset.
        std::string hello((static_cast<unsigned char>(record_header[3]) << 8) | static_cast<unsigned char>(record_header[4]), '\0');
        asio::read(far_end, asio::buffer(hello));
        // Ends only the sending direction; the socket stays open for the read that waits for the
        // client to close.
        far_end.shutdown(asio::ip::tcp::socket::shutdown_send);
        std::array<char, 16> rest{};
        asio::error_code ignored;
        (void)far_end.read_some(asio::buffer(rest), ignored);  // our side closes after the failure
    }
    const auto result = pending.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "io: TLS handshake with localhost failed: tls handshake eof");
}

TEST_F(ConnectFixture, InvalidTlsServerName) {
    asio::ip::tcp::acceptor acceptor(loop.runtime.executor(), {testing::kLoopback, 0});
    auto pending = loop.start(transport_connect(
        {"127.0.0.1", acceptor.local_endpoint().port(), TransportKind::tls, "bad name!"}, no_trust));
    // Returns because the TCP connection is made before the name is checked. If the check moved
    // ahead of the connect, this accept would block for good.
    auto far_end = acceptor.accept();
    const auto result = pending.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(transport_error_text(result.error()), "io: invalid TLS server name bad name!: invalid dns name");
}

// Reads the settings back from OpenSSL itself, so it checks what took effect rather than what was
// requested.
TEST(TlsConfig, FixedSuitesAndNoResumption) {
    FixedCertificateStore store{{}};
    const auto config = build_tls_client_config(store);
    ASSERT_TRUE(config.has_value());
    // Borrowed from `config`, which must outlive its use; the cipher list below likewise belongs
    // to the context and is not freed here.
    SSL_CTX* context = (*config)->native_handle();
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    // The order is compared as well, because it is the client's order of preference: the three TLS
    // 1.3 suites first, then the TLS 1.2 ones.
    const std::vector<std::string> expected{
        "TLS_AES_256_GCM_SHA384",        "TLS_AES_128_GCM_SHA256",        "TLS_CHACHA20_POLY1305_SHA256",
        "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305",
        "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-RSA-CHACHA20-POLY1305"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context), TLS1_3_VERSION);
    // Resumption has two routes, tickets and the session cache, so both have to be off.
    EXPECT_NE(SSL_CTX_get_options(context) & SSL_OP_NO_TICKET, 0u);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(context), SSL_SESS_CACHE_OFF);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER);
}

// An address is recognised as such rather than taken for a DNS name. The rejected names are empty,
// have an empty label, start a label with a hyphen or contain a space.
TEST(TlsConfig, ServerNames) {
    EXPECT_TRUE(parse_server_name("pbx.example.com").has_value());
    EXPECT_TRUE(parse_server_name("127.0.0.1")->is_ip);
    EXPECT_TRUE(parse_server_name("::1")->is_ip);
    EXPECT_FALSE(parse_server_name("").has_value());
    EXPECT_FALSE(parse_server_name("a..b").has_value());
    EXPECT_FALSE(parse_server_name("-a.b").has_value());
    EXPECT_EQ(parse_server_name("bad name").error(), "invalid dns name");
}

TEST(CertificateStore, AnchorRules) {
    using testing::CertificateShape;
    using testing::make_certificate;
    struct Case {
        const char* name;
        CertificateShape shape;
        bool usable;
    };
    // The two numbers are the start and end of validity in seconds relative to now: -7200 to -3600
    // ended an hour ago, 3600 to 7200 begins in an hour. A certificate without key usage is
    // accepted; one that lists usages must include server authentication.
    const Case cases[] = {
        {"valid without key usage", {}, true},
        {"server authentication allowed", {"A", -3600, 3600, "serverAuth"}, true},
        {"client authentication only", {"B", -3600, 3600, "clientAuth"}, false},
        {"expired", {"C", -7200, -3600, nullptr}, false},
        {"not yet valid", {"D", 3600, 7200, nullptr}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usable_as_server_anchor(make_certificate(c.shape).get()), c.usable);
    }
}

TEST(CertificateStore, EnvironmentFileAndFolders) {
    using testing::make_certificate;
    using testing::to_pem;
    // The process id keeps test runs at the same time out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("sipwire-certs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    const auto a = make_certificate({"A"});
    const auto b = make_certificate({"B"});
    const auto c = make_certificate({"C", -3600, 3600, "clientAuth"});
    // Text between two certificates must not end the reading: both A and B are expected from this
    // file. Each stream is a temporary, so its file is closed and complete by the end of the
    // statement.
    std::ofstream(dir / "bundle.pem") << to_pem(a.get()) << "not a certificate\n" << to_pem(b.get());
    std::ofstream(dir / "one" / "c.pem") << to_pem(c.get());
    std::ofstream(dir / "two" / "a.pem") << to_pem(a.get());

    runtime::MapEnv env;
    runtime::ScopedEnv scoped(env);
    // Created before the variables are set, so the store has to read them when trust_anchors() is
    // called, not when it is built.
    SystemCertificateStore store;
    env.set("SSL_CERT_FILE", (dir / "bundle.pem").string());
    EXPECT_EQ(store.trust_anchors().size(), 2u);
    // Removed so that the next count comes from the folders alone.
    env.unset("SSL_CERT_FILE");
    // The folders are separated by semicolons, and one that does not exist is skipped. The count
    // of 2 is C plus A: C allows client authentication only and would fail the anchor rules tested
    // above, yet it is kept.
    env.set("SSL_CERT_DIR", (dir / "one").string() + ";" + (dir / "two").string() + ";" + (dir / "missing").string());
    EXPECT_EQ(store.trust_anchors().size(), 2u) << "certificates from the environment are taken as they are";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vyn::sip
