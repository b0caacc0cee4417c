/*
 * Checks that the Kamailio wrapper runs a registrar that answers over UDP, TCP and TLS, challenges
 * a REGISTER and stores accepted contacts. Simple requests are written by hand and sent through
 * exchange; those that need a scenario, such as answering a digest challenge, are run by sipp. The
 * cases share one server, so a contact registered by one case stays in its table for later ones.
 */
#include "tests/support/kamailio.hpp"

#include <gtest/gtest.h>

#include "tests/harness/sip_text.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

class KamailioTest : public ::testing::Test {
  protected:
    // A failed start is stored here and reported by SetUp, so each test fails with the reason and
    // none goes on to use an empty kamailio_.
    static void SetUpTestSuite() {
        auto started = Kamailio::start();
        if (started) {
            kamailio_.emplace(std::move(*started));
        } else {
            start_failure_ = started.error();
        }
    }
    // Without this the static member would keep the server until the process exits.
    static void TearDownTestSuite() { kamailio_.reset(); }
    void SetUp() override { ASSERT_TRUE(kamailio_) << start_failure_; }

    // Sends a hand-made request over `transport` and returns the reply read back on it.
    static std::expected<std::string, std::string> exchange(std::string_view transport,
                                                            std::string_view method,
                                                            std::string_view extra_headers = {}) {
        // TLS has its own port and needs the CA file, and its result carries the peer's details
        // beside the reply, so just the reply text is passed on.
        if (transport == "TLS") {
            const auto port = kamailio_->tls_port();
            auto reply =
                tls_exchange(port, kamailio_->ca_file(),
                             sip_request(method, "sip:127.0.0.1", "TLS", port, extra_headers));
            if (!reply) return std::unexpected(reply.error());
            return reply->reply;
        }
        const auto port = kamailio_->sip_port();
        const auto request = sip_request(method, "sip:127.0.0.1", transport, port, extra_headers);
        // Whatever is not "TLS" or "UDP" is sent over TCP; both use the same port number.
        return transport == "UDP" ? udp_exchange(port, request) : tcp_exchange(port, request);
    }

    // One registrar for the suite when the cases run in one process.
    inline static std::optional<Kamailio> kamailio_;
    inline static std::string start_failure_;
};

constexpr std::string_view transports[] = {"UDP", "TCP", "TLS"};

TEST_F(KamailioTest, AnswersOptionsOverEveryTransport) {
    for (const auto transport : transports) {
        SCOPED_TRACE(transport);
        auto reply = exchange(transport, "OPTIONS");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(status_line(*reply), "SIP/2.0 200 OK");
    }
}

TEST_F(KamailioTest, AnswersAScenarioFileRunBySipp) {
    // sipp's names for UDP and TCP with a single socket for the calls.
    for (const char* transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        auto result = run_sipp(SippRun{
            .scenario_file = source_file("tests/harness/options.xml"),
            .target = "127.0.0.1:" + std::to_string(kamailio_->sip_port()),
            .transport = transport,
            .timeout = std::chrono::seconds(5),
        });
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary();
    }
}

TEST_F(KamailioTest, ChallengesARegisterWithoutCredentialsOverEveryTransport) {
    for (const auto transport : transports) {
        SCOPED_TRACE(transport);
        // Extra headers are passed as raw text, so the line must bring its own CRLF.
        auto reply = exchange(transport, "REGISTER", "Expires: 60\r\n");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(status_line(*reply), "SIP/2.0 401 Unauthorized");
        EXPECT_NE(reply->find("WWW-Authenticate: Digest realm=\"127.0.0.1\""), std::string::npos)
            << *reply;
        EXPECT_NE(reply->find("nonce=\""), std::string::npos) << *reply;
        EXPECT_NE(reply->find("qop=\"auth\""), std::string::npos) << *reply;
    }
}

TEST_F(KamailioTest, RegistersAUserWhoseDigestMatchesTheTable) {
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // Alice's password is the one accepted. Each user has a separate address of record, so alice's
    // stored contact cannot make the later checks for bob and mallory pass or fail.
    const Case cases[] = {
        {"alice", "alice-secret", true},
        {"bob", "wrong", false},
        {"mallory", "anything", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto result = run_sipp(SippRun{
            .scenario_file = source_file("tests/harness/register.xml"),
            .target = "127.0.0.1:" + std::to_string(kamailio_->sip_port()),
            .timeout = std::chrono::seconds(5),
            .keys = {{"user", c.user}, {"contact", "sip:" + std::string(c.user) + "@127.0.0.1:9"}},
            .extra_args = {"-au", c.user, "-ap", c.password},
        });
        ASSERT_TRUE(result) << result.error();
        // A refused digest is challenged again, which the scenario does not expect.
        EXPECT_EQ(result->ok(), c.accepted) << result->summary();
        auto location = kamailio_->ul_dump();
        ASSERT_TRUE(location) << location.error();
        // Checked in both directions: an accepted user must be in the location table, and a
        // refused one must have left nothing there.
        EXPECT_EQ(location->find("AoR: " + std::string(c.user)) != std::string::npos, c.accepted)
            << *location;
    }
}

}  // namespace
}  // namespace vyn::test
