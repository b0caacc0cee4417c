/*
 * Checks the OpensslServer wrapper from both sides of trust: a client with the server's CA
 * completes a request, and one with a different CA gives up.
 */
#include "tests/support/openssl_server.hpp"

#include <gtest/gtest.h>

#include "tests/support/loopback_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {
namespace {

TEST(OpensslServer, CompletesAHandshakeWithAClientThatTrustsTheTestCa) {
    auto server = OpensslServer::start();
    ASSERT_TRUE(server) << server.error();
    auto exchange =
        tls_exchange(server->port(), server->ca_file(), "GET / HTTP/1.0\r\n\r\n", "\r\n");
    ASSERT_TRUE(exchange) << exchange.error();
    EXPECT_EQ(exchange->reply.substr(0, exchange->reply.find("\r\n")), "HTTP/1.0 200 ok");
    // The certificate must name the loopback address that clients connect to.
    EXPECT_NE(exchange->peer_subject.find("CN=127.0.0.1"), std::string::npos)
        << exchange->peer_subject;
}

TEST(OpensslServer, AClientTrustingAnotherCaRefusesIt) {
    auto server = OpensslServer::start();
    ASSERT_TRUE(server) << server.error();
    auto other = TempDir::make("other-ca");
    ASSERT_TRUE(other) << other.error();
    // Makes a second, unrelated CA in its own folder, so the server's certificate does not chain
    // to it.
    auto other_pki = make_test_pki(other->path());
    ASSERT_TRUE(other_pki) << other_pki.error();
    auto exchange = tls_exchange(server->port(), other_pki->ca_cert);
    ASSERT_FALSE(exchange);
    // Looks at the reason, since a refused connection would also be a failure.
    EXPECT_NE(exchange.error().find("certificate"), std::string::npos) << exchange.error();
}

}  // namespace
}  // namespace vyn::test
