#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/invite_outcome.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/runtime/block_on.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// Our INVITE's client transactions against a sipp far end on loopback, with real sockets
// and time: the INVITE that answers a challenge, and a dial hung up before the far end
// said anything.

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

using test::EngineAgainst;
namespace sipp = test::sipp;

// How many of the messages sipp received start with `start` and hold `part`.
std::size_t received(const test::SippResult& result, std::string_view start, std::string_view part) {
    const auto messages = test::sipp_received_messages(result.messages);
    return static_cast<std::size_t>(std::ranges::count_if(messages, [&](const std::string& m) {
        return m.starts_with(start) && m.find(part) != std::string::npos;
    }));
}

std::expected<test::Sipp, std::string> start_far_end(const std::string& scenario) {
    const auto port = test::free_port();
    if (!port) return std::unexpected(port.error());
    return test::Sipp::start(test::SippRun{.scenario_xml = scenario, .timeout = 20s, .local_port = *port});
}

// Says 100 Trying, then challenges; holds the authenticated INVITE unanswered for 2 s
// (long enough for its retransmissions), then is busy.
constexpr std::string_view kChallengesAfterTrying = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="trying, then a challenge">
  <recv request="INVITE"/>
  <send><![CDATA[
SIP/2.0 100 Trying
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <send><![CDATA[
SIP/2.0 {status} {reason}
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
{header}: Digest realm="127.0.0.1", nonce="n0nce[call_number]", algorithm=MD5
Content-Length: 0

]]></send>
  <recv request="ACK"/>
  <recv request="INVITE"/>
  <pause milliseconds="2000"/>
  <send><![CDATA[
SIP/2.0 486 Busy Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag02[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <recv request="ACK"/>
</scenario>
)";

// After a challenge that followed 100 Trying, the authenticated INVITE starts a new
// transaction: over UDP it is written again until something answers it.
TEST(DialTransactions, TheAuthenticatedInviteIsRetransmittedAfterTryingAndAChallenge) {
    struct Case {
        int status;
        const char* reason;
        const char* header;
        const char* credentials;
    };
    const Case cases[] = {{401, "Unauthorized", "WWW-Authenticate", "\nAuthorization: Digest"},
                          {407, "Proxy Authentication Required", "Proxy-Authenticate", "\nProxy-Authorization: Digest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto far_end = start_far_end(fmt::format(fmt::runtime(kChallengesAfterTrying), fmt::arg("status", c.status),
                                                 fmt::arg("reason", c.reason), fmt::arg("header", c.header)));
        ASSERT_TRUE(far_end) << far_end.error();
        EngineAgainst us(far_end->port());
        const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
        ASSERT_FALSE(dialled);
        EXPECT_EQ(dialled.error().text(), "INVITE failed: 486 Busy Here");
        auto result = far_end->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
        EXPECT_GE(received(*result, "INVITE ", c.credentials), 2u) << result->messages;
    }
}

// Says nothing for 1.5 s, then `{then}`.
constexpr std::string_view kSilentThen = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="silent, then an answer">
  <recv request="INVITE"/>
  <pause milliseconds="1500"/>
{then}</scenario>
)";

// Rings, and takes the CANCEL that must follow.
const std::string kRingsThenCancelled =
    sipp::send_response({.status = "180 Ringing", .echo = sipp::Echo::opening_dialog, .contact = sipp::kContact}) +
    sipp::takes_cancel();

// Answers at once, and takes the ACK and BYE that must follow.
const std::string kAnswersThenHungUp =
    sipp::send_response({.echo = sipp::Echo::opening_dialog, .contact = sipp::kContact, .sdp = sipp::pcmu_sdp({})}) +
    "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp::send_response({});

// A dial hung up before any provisional answer: no CANCEL may go yet, but the first
// provisional that comes later sends it; a 2xx instead is ACKed and ended with a BYE.
TEST(DialTransactions, ADialHungUpBeforeAnyProvisionalIsEndedWhenTheFarEndSpeaks) {
    struct Case {
        const char* what;
        std::string_view then;
    };
    const Case cases[] = {{"rings", kRingsThenCancelled}, {"answers", kAnswersThenHungUp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto far_end = start_far_end(fmt::format(fmt::runtime(kSilentThen), fmt::arg("then", c.then)));
        ASSERT_TRUE(far_end) << far_end.error();
        EngineAgainst us(far_end->port());
        auto dial = std::async(std::launch::async, [&] {
            return runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
        });
        const auto dialing = [&] { return us.engine->calls.with([](const CallTable& t) { return !t.empty(); }); };
        for (int i = 0; i < 100 && !dialing(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(dialing());
        us.engine->dial_cancel_signal.raise();
        const auto dialled = dial.get();
        ASSERT_FALSE(dialled);
        EXPECT_EQ(dialled.error().text(), kCallCancelledText);

        for (int i = 0; i < 50 && far_end->process().running(); ++i)
            (void)runtime::block_on(us.rt.executor(), engine_poll_inbound(us.engine, 100ms));
        auto result = far_end->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    }
}

}  // namespace
}  // namespace vyn::engine
