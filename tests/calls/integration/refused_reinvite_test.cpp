/*
 * Runs the engine through a dial and a hold against a scripted sipp far end, and checks what is
 * left of the call once the hold's re-INVITE has been refused or crossed. Each script is a string:
 * a shared opening that answers the dial, then the steps of the test at hand. sipp is started
 * first because the engine is built on its port. Its result is collected last and shows whether
 * our messages came in the order the script expects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/runtime/block_on.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// Our re-INVITEs refused by the far end, and the far end's crossing ours, against sipp on
// loopback.

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

using test::EngineAgainst;
namespace sipp = test::sipp;

// Opening shared by both tests. It reads the ACK of the dial as well, so the next INVITE a script
// waits for can only be our re-INVITE.
const std::string kAnswers = "  <recv request=\"INVITE\" crlf=\"true\"/>\n" +
                             sipp::send_response({.echo = sipp::Echo::opening_dialog, .retransmitted = true,
                                                  .contact = sipp::kContact, .sdp = sipp::pcmu_sdp({})}) +
                             "  <recv request=\"ACK\" crlf=\"true\"/>\n";

// Refuses our re-INVITE with STATUS (sipp reads a status when it loads the scenario,
// before any key is put in); after a 408 it expects our BYE.
const std::string kRefuses = "\n  <recv request=\"INVITE\"/>\n" + sipp::send_response({.status = "STATUS Refused"}) +
                             "  <recv request=\"ACK\"/>\n";

// Added only where a BYE is due. A script with this step cannot finish until the BYE comes; one
// without it finishes at the ACK before it.
const std::string kExpectsBye = "\n  <recv request=\"BYE\"/>\n" + sipp::send_response({});

// The branch of the far end's own re-INVITE, which its ACK repeats.
constexpr std::string_view kCrossBranch = "z9hG4bK-[call_number]-cross";

// Holds our re-INVITE, sends its own (which must get 491), then answers ours.
const std::string kCrosses = R"(
  <recv request="INVITE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
      <ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="cseq"/>
    </action>
  </recv>
)" + sipp::send_request({.method = "INVITE",
                         .branch = kCrossBranch,
                         .dialog = sipp::kCallee,
                         .contact = sipp::kContact,
                         .sdp = "v=0\no=far 1 2 IN IP4 [media_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
                                "m=audio [media_port] RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"}) +
                               "  <recv response=\"491\"/>\n" +
                               sipp::send_request({.method = "ACK", .branch = kCrossBranch, .dialog = sipp::kCallee}) +
                               sipp::send_response(
                                   {.echo = sipp::Echo::saved, .retransmitted = true, .contact = sipp::kContact,
                                    .sdp = sipp::pcmu_sdp({.origin = "far 1 3", .more_lines = "a=recvonly\n"})}) +
                               "  <recv request=\"ACK\"/>\n";

// `steps` take place inside the dialog that kAnswers has opened, so they must start with what
// follows the ACK of the dial.
std::string scenario(std::string steps) { return sipp::scenario("answers, then takes a re-INVITE", kAnswers + steps); }

test::SippRun far_end_run(std::string xml) {
    test::SippRun run;
    run.scenario_xml = std::move(xml);
    // A failed port search is not reported here but passed on as 0. The tests take the port from
    // the started sipp, not from this run.
    run.local_port = test::free_port().value_or(0);
    run.timeout = 20s;
    // sipp puts the -mi address in place of [media_ip], which the SDP in kCrosses names in its o=
    // and c= lines.
    run.extra_args = {"-mi", "127.0.0.1"};
    return run;
}

// A dialog missing from the map counts as ended too, so the check holds whether the client keeps
// an ended dialog or drops it. The engine's call id serves directly as the dialog's key.
bool dialog_ended(EngineAgainst& us, const std::string& id) {
    return us.client->dialogs.with([&](const auto& map) {
        const auto it = map.find(sip::CallKey{id});
        return it == map.end() || it->second.state == sip::CallState::ended;
    });
}

// A 481 or 408 to our hold ends the dialog (a BYE follows the 408 only); the next cycle
// tears the call down.
TEST(RefusedReInvite, A481Or408EndsTheCall) {
    struct Case {
        const char* status;
        bool bye;
    };
    for (const Case c : {Case{"481", false}, Case{"408", true}}) {
        SCOPED_TRACE(c.status);
        std::string refuses = kRefuses;
        // Works on a copy, since both cases need the placeholder intact. The 6 is the length of
        // "STATUS": for the first case "STATUS Refused" becomes "481 Refused".
        refuses.replace(refuses.find("STATUS"), 6, c.status);
        auto far_end = test::Sipp::start(far_end_run(scenario(refuses + (c.bye ? kExpectsBye : ""))));
        ASSERT_TRUE(far_end) << far_end.error();
        EngineAgainst us(far_end->port());
        const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
        ASSERT_TRUE(dialled) << dialled.error().text();
        const std::string id = *dialled;

        const auto held = runtime::block_on(us.rt.executor(), engine_hold(us.engine, id));
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().text(), std::string("re-INVITE failed with SIP status ") + c.status);
        // Checked before the poll below: the hold itself must have ended the dialog, while the
        // call and its media are left to the next cycle.
        EXPECT_TRUE(dialog_ended(us, id));
        (void)runtime::block_on(us.rt.executor(), engine_poll_inbound(us.engine, 100ms));
        // at() throws for an unknown id, so the ended call must still be in the table, although
        // its media session must be gone.
        EXPECT_EQ(us.engine->calls.with([&](const CallTable& t) { return t.at(id).state; }), CallState::ended);
        EXPECT_FALSE(us.engine->media_sessions.with([&](auto& map) { return map.contains(id); }));

        auto result = far_end->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
        // "BYE sip:" matches a request line but not a CSeq line such as "2 BYE". The comparison
        // works both ways: the 408 case needs a BYE in the log, the 481 case must have none.
        EXPECT_EQ(result->messages.find("BYE sip:") != std::string::npos, c.bye) << result->messages;
    }
}

// The far end's re-INVITE arrives while our hold waits for its answer: it gets 491, and
// our hold then completes.
TEST(RefusedReInvite, AFarEndReInviteCrossingOursGets491) {
    auto far_end = test::Sipp::start(far_end_run(scenario(std::string(kCrosses) + kExpectsBye)));
    ASSERT_TRUE(far_end) << far_end.error();
    EngineAgainst us(far_end->port());
    const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    const std::string id = *dialled;

    // sipp reads the 491 before it answers our re-INVITE, so the hold can succeed only if the far
    // end's re-INVITE was turned down while the hold was still waiting.
    const auto held = runtime::block_on(us.rt.executor(), engine_hold(us.engine, id));
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(us.engine->calls.with([&](const CallTable& t) { return t.at(id).state; }), CallState::held);
    // Sends the BYE that is the script's last step. Without it sipp would wait until its 20 s
    // limit and the result would not be ok.
    ASSERT_TRUE(runtime::block_on(us.rt.executor(), engine_hangup(us.engine, id)));
    auto result = far_end->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

}  // namespace
}  // namespace vyn::engine
