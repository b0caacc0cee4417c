/*
 * Shows that the baresip wrapper gives tests a working SIP phone, with sipp at the other end of
 * the calls. Calls are tested in both directions, and the control connection is used to accept,
 * dial and hang up. The tests follow baresip's progress through wait_event, and take sipp's own
 * result as proof that the whole call went through.
 */
#include "tests/support/baresip.hpp"

#include <gtest/gtest.h>

#include "tests/harness/sip_text.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::test {
namespace {

// Gives each test a phone of its own with the default options, so events from an earlier call
// cannot satisfy a later wait.
class BaresipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Baresip::start();
        ASSERT_TRUE(started) << started.error();
        baresip_.emplace(std::move(*started));
    }
    std::optional<Baresip> baresip_;
};

TEST_F(BaresipTest, AnswersOptions) {
    const auto port = baresip_->sip_port();
    auto reply = udp_exchange(port, sip_request("OPTIONS", baresip_->contact_uri(), "UDP", port));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(status_line(*reply), "SIP/2.0 200 OK");
}

TEST_F(BaresipTest, AutoAnswersACallFromSipp) {
    auto call = run_sipp(SippRun{
        .builtin = "uac",
        .target = "127.0.0.1:" + std::to_string(baresip_->sip_port()),
        .service = "bob",
        .timeout = std::chrono::seconds(10),
    });
    ASSERT_TRUE(call) << call.error();
    EXPECT_TRUE(call->ok()) << call->summary();
    // run_sipp has already returned the finished call's result here, so these waits look for
    // events that happened earlier.
    auto established = baresip_->wait_event("CALL_ESTABLISHED");
    ASSERT_TRUE(established) << established.error();
    auto closed = baresip_->wait_event("CALL_CLOSED");
    EXPECT_TRUE(closed) << closed.error();
}

TEST(BaresipManualAnswer, LeavesACallRingingUntilToldToAccept) {
    auto bob = Baresip::start(BaresipOptions{.answer_mode = "manual"});
    ASSERT_TRUE(bob) << bob.error();
    // Started in the background, because the test has to act while the caller is still waiting for
    // an answer.
    auto caller = Sipp::start(SippRun{
        .builtin = "uac",
        .target = "127.0.0.1:" + std::to_string(bob->sip_port()),
        .service = "bob",
        .timeout = std::chrono::seconds(10),
    });
    ASSERT_TRUE(caller) << caller.error();
    auto incoming = bob->wait_event("CALL_INCOMING");
    ASSERT_TRUE(incoming) << incoming.error();
    // A caller that had already finished would mean the call was answered or dropped without the
    // accept command.
    EXPECT_TRUE(caller->process().running()) << "the call ended before it was accepted";
    auto accepted = bob->command("accept");
    ASSERT_TRUE(accepted) << accepted.error();
    auto call = caller->wait();
    ASSERT_TRUE(call) << call.error();
    EXPECT_TRUE(call->ok()) << call->summary();
}

// The control connection drives it: it dials a sipp UAS, and hangs up once connected.
TEST_F(BaresipTest, DialsAndHangsUpWhenTold) {
    // Started before the dial, which needs its port.
    auto uas = Sipp::start(SippRun{.builtin = "uas", .timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(uas) << uas.error();
    auto dialed = baresip_->command("dial", "sip:service@127.0.0.1:" + std::to_string(uas->port()));
    ASSERT_TRUE(dialed) << dialed.error();
    // The command can be delivered and still be turned down, so the reply's own "ok" is checked
    // too.
    EXPECT_TRUE(dialed->value("ok", false)) << dialed->dump();
    auto established = baresip_->wait_event("CALL_ESTABLISHED");
    ASSERT_TRUE(established) << established.error();
    // Sent after CALL_ESTABLISHED, since hanging up sooner would cancel the call instead of ending
    // a connected one.
    auto hung_up = baresip_->command("hangup");
    ASSERT_TRUE(hung_up) << hung_up.error();
    auto served = uas->wait();
    ASSERT_TRUE(served) << served.error();
    EXPECT_TRUE(served->ok()) << served->summary();
}

}  // namespace
}  // namespace vyn::test
