#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/decline.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/runtime/block_on.hpp"
#include "core/sip/ua/client.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// Answers that must reach the far end however the network treats them, against sipp on
// loopback with real sockets and time: a final failure goes out again until its ACK, a
// request sent again gets the answer it had, and our requests wait for the far end's ACK.
// sipp takes a response that comes again as a retransmission of the one it read, so what
// came again is counted in its message log.

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;
namespace sipp = test::sipp;

// The branch of Bob's INVITE, fixed so that his CANCEL and his ACK to a final failure
// can repeat it.
constexpr std::string_view kInviteBranch = "z9hG4bK-[call_number]-invite";

// Bob's offer of PCMU.
const std::string kBobPcmuOffer = sipp::pcmu_sdp({.origin = "bob 1 1"});

// Bob's offer of G.729 only, which we do not take; `origin` is its o= user, session and
// version.
std::string g729_offer(std::string_view origin) {
    return "v=0\no=" + std::string(origin) +
           " IN IP4 [media_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 18\n"
           "a=rtpmap:18 G729/8000\n";
}

// Bob calling us with `offer` and the case's `headers`, on a fixed branch; then the case's
// steps.
std::string caller_scenario(std::string_view steps, std::string_view headers = "",
                            std::string offer = kBobPcmuOffer) {
    return sipp::scenario("calls us", sipp::send_request({.method = "INVITE",
                                                          .retransmitted = true,
                                                          .branch = kInviteBranch,
                                                          .dialog = sipp::kBobCalling,
                                                          .contact = sipp::kBobContact,
                                                          .headers = headers,
                                                          .sdp = std::move(offer)}) +
                                          "  <recv response=\"100\" optional=\"true\"/>\n"
                                          "  <recv response=\"180\"/>\n" +
                                          std::string(steps));
}

// Our final failure `status` is read and, as if it had been lost, not ACKed for 1.6 s: by
// then it came twice more (T1, then 2·T1 later).
std::string failure_acked_late(std::string_view status) {
    return "\n  <recv response=\"" + std::string(status) + "\"/>\n  <pause milliseconds=\"1600\"/>\n" +
           sipp::send_request({.method = "ACK",
                               .branch = kInviteBranch,
                               .dialog = {.from = sipp::kBobCalling.from, .to = "[last_To:]"}}) +
           "  <pause milliseconds=\"1000\"/>\n";
}

// The caller gives up while we ring.
const std::string kCancels =
    "\n  <pause milliseconds=\"300\"/>\n" +
    sipp::send_request({.method = "CANCEL", .branch = kInviteBranch, .dialog = sipp::kBobCalling}) +
    "  <recv response=\"200\"/>\n";

// Bob's ACK in the dialog, to the INVITE of CSeq `cseq`.
std::string bob_acks(int cseq) {
    return sipp::send_request({.method = "ACK", .dialog = sipp::kBobInDialog, .cseq = cseq});
}

// Our 200 is read and ACKed at once.
const std::string kAnsweredAndAcked =
    "\n  <recv response=\"200\" rrs=\"true\"/>\n" + bob_acks(1) + "  <pause milliseconds=\"300\"/>\n";

// The caller's BYE.
const std::string kBye = sipp::send_request(
    {.method = "BYE", .branch = "z9hG4bK-[call_number]-bye", .dialog = sipp::kBobInDialog, .cseq = 2});

// The caller's BYE written again after its 200, as a repeat held up in the network is:
// it gets the same 200. (sipp answers a response that comes again with the first
// message it sent after reading it: a stray ACK here, which needs no answer.)
const std::string kByeTwice = "\n" + kBye + "  <recv response=\"200\"/>\n" + bob_acks(2) + kBye +
                              "  <recv response=\"200\"/>\n  <pause milliseconds=\"500\"/>\n";

// A re-INVITE offering only G.729, which we refuse.
const std::string kUnacceptableReInvite =
    sipp::send_request({.method = "INVITE",
                        .branch = "z9hG4bK-[call_number]-reinvite",
                        .dialog = sipp::kBobInDialog,
                        .cseq = 2,
                        .contact = sipp::kBobContact,
                        .sdp = g729_offer("bob 1 2")});

// That re-INVITE; after its ACK it comes once more, as a repeat
// held up in the network does (sipp answers our 488 to it with its ACK again).
const std::string kUnacceptableReInviteTwice =
    "\n" + kUnacceptableReInvite + "  <recv response=\"488\"/>\n" +
    sipp::send_request(
        {.method = "ACK", .branch = "z9hG4bK-[call_number]-reinvite", .dialog = sipp::kBobInDialog, .cseq = 2}) +
    kUnacceptableReInvite + "  <pause milliseconds=\"1000\"/>\n";

// Our 200 is read but ACKed only 1.5 s later; the BYE must come after the ACK.
const std::string kAcksLateThenTakesBye = "\n  <recv response=\"200\" rrs=\"true\"/>\n"
                                          "  <pause milliseconds=\"1500\"/>\n" +
                                          bob_acks(1) + "  <recv request=\"BYE\"/>\n" + sipp::send_response({});

// Bob's answer to our re-INVITE: PCMU, receiving only.
const std::string kBobReceivesOnly =
    sipp::send_response({.echo = sipp::Echo::saved, .contact = sipp::kBobContact,
                         .sdp = sipp::pcmu_sdp({.origin = "bob 1 2", .more_lines = "a=recvonly\n"})});

// Our re-INVITE, answered with a 200 that comes twice (as when our first ACK is lost):
// each gets its ACK.
const std::string kAnswersOurReInviteTwice = R"(
  <recv request="INVITE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
      <ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="cseq"/>
    </action>
  </recv>
)" + kBobReceivesOnly + "  <recv request=\"ACK\"/>\n" + kBobReceivesOnly +
                                             R"(  <recv request="ACK" timeout="5000"/>
  <pause milliseconds="300"/>
)";

// The caller holds us with a re-INVITE and ACKs our 200 only 1.5 s later; our own
// re-INVITE must come after that ACK.
const std::string kHoldsAcksLateThenTakesOurs =
    "\n" +
    sipp::send_request({.method = "INVITE",
                        .dialog = sipp::kBobInDialog,
                        .cseq = 2,
                        .contact = sipp::kBobContact,
                        .sdp = sipp::pcmu_sdp({.origin = "bob 1 2", .more_lines = "a=sendonly\n"})}) +
    "  <recv response=\"200\"/>\n  <pause milliseconds=\"1500\"/>\n" + bob_acks(2) + "  <recv request=\"INVITE\"/>\n" +
    sipp::send_response(
        {.contact = sipp::kBobContact, .sdp = sipp::pcmu_sdp({.origin = "bob 1 3", .more_lines = "a=inactive\n"})}) +
    R"(  <recv request="ACK"/>
  <pause milliseconds="300"/>
)";

// A far end that answers our call and never answers our BYE.
const std::string kAnswersThenIgnoresBye =
    sipp::scenario("answers, leaves our BYE unanswered",
                   "  <recv request=\"INVITE\" crlf=\"true\"/>\n" +
                       sipp::send_response({.echo = sipp::Echo::opening_dialog, .retransmitted = true,
                                            .contact = sipp::kContact, .sdp = sipp::pcmu_sdp({})}) +
                       R"(  <recv request="ACK" crlf="true"/>
  <recv request="BYE"/>
  <pause milliseconds="7000"/>
)");

// The responses sipp read whose status line starts with `status` and whose CSeq is `cseq`.
int received(const std::string& log, std::string_view status, std::string_view cseq) {
    int count = 0;
    constexpr std::string_view kMarker = "message received [";
    for (std::size_t at = log.find(kMarker); at != std::string::npos; at = log.find(kMarker, at + 1)) {
        const std::size_t start = log.find("SIP/2.0 ", at);
        if (start == std::string::npos) break;
        const std::size_t end = log.find("\n-----", start);
        const std::string message = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (message.starts_with(std::string("SIP/2.0 ") + std::string(status)) &&
            message.find(std::string("CSeq: ") + std::string(cseq)) != std::string::npos)
            ++count;
    }
    return count;
}

// Our engine, whose registrar is the far end's sipp on `port`.
class Caller {
  public:
    Caller(test::EngineAgainst& us, std::uint16_t port) : us_(us), port_(port) {}

    std::expected<test::Sipp, std::string> start(std::string xml) {
        test::SippRun run;
        run.scenario_xml = std::move(xml);
        run.local_port = port_;
        run.target = "127.0.0.1:" + std::to_string(sip::current_transport(*us_.client)->local_addr().port);
        run.timeout = 30s;
        run.extra_args = {"-mi", "127.0.0.1"};
        return test::Sipp::start(std::move(run));
    }

    void poll() { (void)runtime::block_on(us_.rt.executor(), engine_poll_inbound(us_.engine, 100ms)); }

    // The id of the call that rings, once it does.
    std::optional<std::string> ringing() {
        for (int i = 0; i < 50; ++i) {
            poll();
            auto id = us_.engine->calls.with([](const CallTable& table) -> std::optional<std::string> {
                for (const auto& [id, call] : table)
                    if (call.direction == CallDirection::inbound && call.state == CallState::incoming) return id;
                return std::nullopt;
            });
            if (id) return id;
        }
        return std::nullopt;
    }

    // Polls until sipp has ended its scenario, then collects its result.
    std::expected<test::SippResult, std::string> finish(test::Sipp& sipp) {
        for (int i = 0; i < 400 && sipp.process().running(); ++i) poll();
        return sipp.wait();
    }

  private:
    test::EngineAgainst& us_;
    std::uint16_t port_;
};

bool every_failure_acknowledged(sip::SipClient& client) {
    return client.unacked_finals.with([](const auto& entries) {
        return std::ranges::all_of(entries, [](const sip::UnackedFinal& e) { return e.acknowledged; });
    });
}

// Whatever refuses the caller's INVITE, the refusal comes again until its ACK, and no
// more after it.
TEST(RepeatedAnswersAgainstSipp, AFinalFailureToAnInviteComesAgainUntilItsAck) {
    enum class Step { decline, answer, none };
    struct Case {
        const char* status;
        Step step;
        std::uint16_t decline_status;
        std::string headers;
        std::string offer;
        std::string_view before;
    };
    const std::vector<Case> cases = {
        {"603", Step::decline, 603, "", kBobPcmuOffer, ""},
        {"486", Step::decline, 486, "", kBobPcmuOffer, ""},
        {"480", Step::decline, 480, "", kBobPcmuOffer, ""},
        // Nothing offered that we take.
        {"488", Step::answer, 0, "", g729_offer("bob 1 1"), ""},
        // A session interval below our Min-SE.
        {"422", Step::answer, 0, "Supported: timer\r\nSession-Expires: 30\r\n", kBobPcmuOffer, ""},
        {"487", Step::none, 0, "", kBobPcmuOffer, kCancels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const auto port = test::free_port();
        ASSERT_TRUE(port) << port.error();
        test::EngineAgainst us(*port);
        Caller caller(us, *port);
        auto sipp =
            caller.start(caller_scenario(std::string(c.before) + failure_acked_late(c.status), c.headers, c.offer));
        ASSERT_TRUE(sipp) << sipp.error();
        const auto id = caller.ringing();
        ASSERT_TRUE(id);
        if (c.step == Step::decline) {
            const auto declined =
                runtime::block_on(us.rt.executor(), engine_decline(us.engine, *id, c.decline_status, std::nullopt));
            ASSERT_TRUE(declined) << declined.error().text();
        } else if (c.step == Step::answer) {
            ASSERT_FALSE(runtime::block_on(us.rt.executor(), engine_answer(us.engine, *id)));
        }
        auto result = caller.finish(*sipp);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
        EXPECT_GE(received(result->messages, c.status, "1 INVITE"), 2) << result->messages;
        EXPECT_TRUE(every_failure_acknowledged(*us.client));
    }
}

// A request of the caller that comes again gets the answer it had, and is not acted on
// again: a BYE after its call is gone, a re-INVITE we refused.
TEST(RepeatedAnswersAgainstSipp, ARequestSentAgainGetsTheAnswerItHad) {
    struct Case {
        const char* name;
        std::string_view steps;
        const char* status;
        const char* cseq;
        const char* never;
    };
    const std::vector<Case> cases = {
        {"BYE", kByeTwice, "200", "2 BYE", "481"},
        {"re-INVITE", kUnacceptableReInviteTwice, "488", "2 INVITE", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = test::free_port();
        ASSERT_TRUE(port) << port.error();
        test::EngineAgainst us(*port);
        Caller caller(us, *port);
        auto sipp = caller.start(
            caller_scenario(kAnsweredAndAcked + std::string(c.steps)));
        ASSERT_TRUE(sipp) << sipp.error();
        const auto id = caller.ringing();
        ASSERT_TRUE(id);
        const auto answered = runtime::block_on(us.rt.executor(), engine_answer(us.engine, *id));
        ASSERT_TRUE(answered) << answered.error().text();
        auto result = caller.finish(*sipp);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
        EXPECT_GE(received(result->messages, c.status, c.cseq), 2) << result->messages;
        EXPECT_EQ(received(result->messages, c.never, c.cseq), 0) << result->messages;
    }
}

// A hang-up right after answering: the caller gets our 200 (again, until its ACK), and
// our BYE only after the ACK.
TEST(RepeatedAnswersAgainstSipp, AHangUpBeforeTheAckSendsItsByeAfterTheAck) {
    const auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::EngineAgainst us(*port);
    Caller caller(us, *port);
    auto sipp = caller.start(caller_scenario(kAcksLateThenTakesBye));
    ASSERT_TRUE(sipp) << sipp.error();
    const auto id = caller.ringing();
    ASSERT_TRUE(id);
    const auto answered = runtime::block_on(us.rt.executor(), engine_answer(us.engine, *id));
    ASSERT_TRUE(answered) << answered.error().text();
    const auto hung_up = runtime::block_on(us.rt.executor(), engine_hangup(us.engine, *id));
    ASSERT_TRUE(hung_up) << hung_up.error().text();
    auto result = caller.finish(*sipp);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

// The caller's re-INVITE still waits for its ACK when we hold: ours goes after that ACK.
TEST(RepeatedAnswersAgainstSipp, OurReInviteWaitsForTheAckOfTheFarEndsReInvite) {
    const auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::EngineAgainst us(*port);
    Caller caller(us, *port);
    auto sipp = caller.start(caller_scenario(kAnsweredAndAcked + kHoldsAcksLateThenTakesOurs));
    ASSERT_TRUE(sipp) << sipp.error();
    const auto id = caller.ringing();
    ASSERT_TRUE(id);
    const auto answered = runtime::block_on(us.rt.executor(), engine_answer(us.engine, *id));
    ASSERT_TRUE(answered) << answered.error().text();
    const auto far_end_reinvite_answered = [&] {
        const auto dialog = sip::clone_dialog(*us.client, sip::CallKey(*id));
        return dialog && dialog->remote_cseq == 2;
    };
    for (int i = 0; i < 50 && !far_end_reinvite_answered(); ++i) caller.poll();
    ASSERT_TRUE(far_end_reinvite_answered());
    const auto held = runtime::block_on(us.rt.executor(), engine_hold(us.engine, *id));
    ASSERT_TRUE(held) << held.error().text();
    auto result = caller.finish(*sipp);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

// A call whose Call-ID we saw before is kept under a key with a suffix; a repeat of the
// 200 to our hold on it still gets its ACK.
TEST(RepeatedAnswersAgainstSipp, ACallWhoseCallIdCameBeforeAcksARepeatedAnswerToOurReInvite) {
    const auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::EngineAgainst us(*port);
    const std::string call_id = "seen-before@127.0.0.1";
    us.client->recent_invite_ids.with(
        [&](auto& recent) { recent.push_back(sip::RecentInvite{call_id, runtime::MonotonicClock::now()}); });
    test::SippRun run;
    run.scenario_xml = caller_scenario(kAnsweredAndAcked + kAnswersOurReInviteTwice);
    run.local_port = *port;
    run.target = "127.0.0.1:" + std::to_string(sip::current_transport(*us.client)->local_addr().port);
    run.timeout = 30s;
    run.extra_args = {"-mi", "127.0.0.1", "-cid_str", call_id};
    auto sipp = test::Sipp::start(std::move(run));
    ASSERT_TRUE(sipp) << sipp.error();
    Caller caller(us, *port);
    const auto id = caller.ringing();
    ASSERT_TRUE(id);
    ASSERT_TRUE(id->starts_with(call_id + "#")) << *id;
    const auto answered = runtime::block_on(us.rt.executor(), engine_answer(us.engine, *id));
    ASSERT_TRUE(answered) << answered.error().text();
    for (int i = 0; i < 5; ++i) caller.poll();
    const auto held = runtime::block_on(us.rt.executor(), engine_hold(us.engine, *id));
    ASSERT_TRUE(held) << held.error().text();
    auto result = caller.finish(*sipp);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

// Our BYE that no answer ever comes to still ends the dialog: nothing of ours (a session
// refresh) may bring the call back.
TEST(RepeatedAnswersAgainstSipp, AByeWithoutAnswerEndsTheDialog) {
    const auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    test::SippRun run;
    run.scenario_xml = std::string(kAnswersThenIgnoresBye);
    run.local_port = *port;
    run.timeout = 30s;
    run.extra_args = {"-mi", "127.0.0.1"};
    auto far_end = test::Sipp::start(std::move(run));
    ASSERT_TRUE(far_end) << far_end.error();
    test::EngineAgainst us(far_end->port());
    const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    (void)runtime::block_on(us.rt.executor(), engine_hangup(us.engine, *dialled));
    const auto dialog = sip::clone_dialog(*us.client, sip::CallKey(*dialled));
    EXPECT_TRUE(!dialog || dialog->state == sip::CallState::ended);
    auto result = far_end->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

}  // namespace
}  // namespace vyn::engine
