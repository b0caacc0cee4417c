#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/media/media_session.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/runtime/block_on.hpp"
#include "core/sdp/sdp_version.hpp"
#include "tests/calls/integration/far_end_rtp.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// The far end's re-INVITE offering formats without the codec in force (a PBX bridging
// the call elsewhere), against sipp on loopback; our RTP is read and echoed back at the
// far end's media port.

namespace vyn::engine::testing {
namespace {

using namespace std::chrono_literals;

using test::EngineAgainst;
namespace sipp = test::sipp;

// PCMU at the test's media port: RTP_PORT, which the test writes in.
const sipp::PcmuSdp kOurMediaAnswer{.address = "127.0.0.1", .port = "RTP_PORT"};

// Answers our INVITE with PCMU, then offers PCMA only (answered), then G.729 only
// (refused), then takes our BYE.
const std::string kReoffers = sipp::scenario(
    "answers, then offers other formats",
    "  <recv request=\"INVITE\" crlf=\"true\"/>\n" +
        sipp::send_response({.echo = sipp::Echo::opening_dialog, .retransmitted = true, .contact = sipp::kContact,
                             .sdp = sipp::pcmu_sdp(kOurMediaAnswer)}) +
        R"(  <recv request="ACK" crlf="true">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
    </action>
  </recv>
  <pause milliseconds="1000"/>
)" + sipp::send_request({.method = "INVITE",
                         .branch = "z9hG4bK-[call_number]-pcma",
                         .dialog = sipp::kCallee,
                         .contact = sipp::kContact,
                         .sdp = "v=0\no=far 1 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                "m=audio RTP_PORT RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"}) +
        "  <recv response=\"200\"/>\n" +
        sipp::send_request({.method = "ACK", .branch = "z9hG4bK-[call_number]-pcma-ack", .dialog = sipp::kCallee}) +
        "  <pause milliseconds=\"3000\"/>\n" +
        sipp::send_request({.method = "INVITE",
                            .branch = "z9hG4bK-[call_number]-g729",
                            .dialog = sipp::kCallee,
                            .cseq = 2,
                            .contact = sipp::kContact,
                            .sdp = "v=0\no=far 1 3 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                   "m=audio RTP_PORT RTP/AVP 18\na=rtpmap:18 G729/8000\n"}) +
        "  <recv response=\"488\"/>\n" +
        sipp::send_request(
            {.method = "ACK", .branch = "z9hG4bK-[call_number]-g729", .dialog = sipp::kCallee, .cseq = 2}) +
        R"(  <recv request="BYE"/>
)" + sipp::send_response({}));

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t with_type(const std::vector<SeenRtp>& seen, std::uint8_t type) {
    return static_cast<std::size_t>(std::ranges::count_if(seen, [&](const SeenRtp& p) { return p.payload_type == type; }));
}

// PCMA only: our answer lists 8 and both directions move to it. G.729 only: 488, and
// the call goes on with PCMA.
TEST(FarEndReoffer, OtherFormatsAreNegotiatedAfreshOrRefusedKeepingTheMedia) {
    auto rtp = FarEndRtp::start(FarEndRtp::Reply::echo);
    ASSERT_TRUE(rtp) << rtp.error();
    std::string xml = kReoffers;
    for (auto at = xml.find("RTP_PORT"); at != std::string::npos; at = xml.find("RTP_PORT"))
        xml.replace(at, 8, std::to_string((*rtp)->port()));
    test::SippRun run;
    run.scenario_xml = std::move(xml);
    run.local_port = test::free_port().value_or(0);
    run.timeout = 30s;
    auto far_end = test::Sipp::start(std::move(run));
    ASSERT_TRUE(far_end) << far_end.error();
    EngineAgainst us(far_end->port(), {"PCMU", "PCMA"});
    const auto dialled = runtime::block_on(us.rt.executor(), dial_unless_logout(us.engine, "service"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    const std::string id = *dialled;
    const auto session = us.engine->media_sessions.with([&](auto& map) { return map.at(id); });
    const auto acked = std::chrono::steady_clock::now();

    auto poll_for = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            (void)runtime::block_on(us.rt.executor(), engine_poll_inbound(us.engine, 50ms));
    };
    // The PCMA offer comes 1 s after the ACK, the G.729 one 3 s after that.
    poll_for(2000ms);
    const auto switched = std::chrono::steady_clock::now();
    const auto before = media::media_stats_snapshot(*session);
    poll_for(1500ms);
    const auto after_switch = media::media_stats_snapshot(*session);
    const auto first = (*rtp)->seen_since(acked);
    const auto pcmu = std::ranges::count_if(first, [&](const SeenRtp& p) { return p.at < acked + 800ms; });
    EXPECT_GT(pcmu, 20) << "our PCMU before the re-INVITE";
    EXPECT_EQ(std::ranges::count_if(first, [&](const SeenRtp& p) { return p.at < acked + 800ms && p.payload_type != 0; }), 0);
    const auto pcma = (*rtp)->seen_since(switched);
    EXPECT_GT(with_type(pcma, 8), 40u) << "our packets under PT 8";
    EXPECT_EQ(with_type(pcma, 0), 0u) << "no PCMU after the answer";
    EXPECT_GT(after_switch.rx_audio_frames, before.rx_audio_frames + 40) << "the far end's PCMA decoded";
    const auto answered = sip::clone_dialog(*us.client, sip::CallKey(id));
    ASSERT_TRUE(answered && answered->answered_sdp);
    const std::string& answer = *answered->answered_sdp;
    EXPECT_NE(answer.find("RTP/AVP 8"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("PCMU"), std::string::npos) << answer;
    // Still the session our offer opened (same o= session id), one version on.
    ASSERT_TRUE(answered->invite && answered->invite->body);
    const std::string& offer = *answered->invite->body;
    const auto session_id = [](const std::string& body) {
        const auto at = body.find(' ', body.find("o="));
        return body.substr(at, body.find(' ', at + 1) - at);
    };
    EXPECT_EQ(session_id(answer), session_id(offer)) << answer << offer;
    EXPECT_EQ(sdp::sdp_origin_version(answer), sdp::sdp_origin_version(offer).value_or(0) + 1);

    poll_for(2500ms);  // the G.729 offer and its 488
    const auto refused_at = std::chrono::steady_clock::now();
    const auto before_more = media::media_stats_snapshot(*session);
    poll_for(1000ms);
    const auto later = media::media_stats_snapshot(*session);
    const auto kept = (*rtp)->seen_since(refused_at);
    EXPECT_GT(with_type(kept, 8), 25u) << "the media kept after the 488";
    EXPECT_EQ(with_type(kept, 8), kept.size());
    EXPECT_GT(later.rx_audio_frames, before_more.rx_audio_frames + 25);
    EXPECT_EQ(sip::clone_dialog(*us.client, sip::CallKey(id))->answered_sdp, answered->answered_sdp);

    ASSERT_TRUE(runtime::block_on(us.rt.executor(), engine_hangup(us.engine, id)));
    auto result = far_end->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    // Our 200 to the PCMA offer lists PCMA, besides the offer itself.
    EXPECT_GE(count_of(result->messages, "a=rtpmap:8 PCMA/8000"), 2u) << result->messages;
}

// Who the far end is in the dialog's requests: the callee we dialled (its From and To
// taken from our ACK, `sipp::kCallee`) or the caller that sent its INVITE without an offer
// (before our answer and in the dialog it opened).
constexpr sipp::DialogLines kOfferlessCalling{.from = "From: <sip:far@127.0.0.1>;tag=[pid]SIPpTag00[call_number]",
                                              .to = "To: <sip:1001@127.0.0.1>"};
constexpr sipp::DialogLines kOfferlessCaller{.from = kOfferlessCalling.from,
                                             .to = "To: <sip:1001@127.0.0.1>[peer_tag_param]"};

// The Contact the far end's requests give.
constexpr std::string_view kFarContact = "<sip:far@[local_ip]:[local_port]>";

// PCMU and telephone-event only, at RTP_PORT.
const sipp::PcmuSdp kPcmuAndEvents{.address = "127.0.0.1",
                                   .port = "RTP_PORT",
                                   .formats = "0 101",
                                   .more_lines = "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"};

// Answers our INVITE (Opus first in our offer) with PCMU and telephone-event only.
const std::string kAnswersPcmuOnly =
    R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answers PCMU only, then holds, resumes, refreshes and updates">
  <recv request="INVITE" crlf="true"/>
)" + sipp::send_response({.echo = sipp::Echo::opening_dialog, .retransmitted = true, .contact = sipp::kContact,
                          .sdp = sipp::pcmu_sdp(kPcmuAndEvents)}) +
    R"(  <recv request="ACK" crlf="true">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
    </action>
  </recv>
)";

// Calls us without an offer; our 200 carries ours (Opus first) and its ACK answers PCMU.
const std::string kCallsWithoutOffer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="calls without an offer, then holds, resumes, refreshes and updates">
)" + sipp::send_request(
        {.method = "INVITE", .retransmitted = true, .dialog = kOfferlessCalling, .contact = kFarContact}) +
                                       R"(  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" timeout="20000">
    <action>
      <ereg regexp="RTP/AVP 111 0 " search_in="body" check_it="true" assign_to="offer"/>
    </action>
  </recv>
  <Reference variables="offer"/>
)" + sipp::send_request({.method = "ACK", .dialog = kOfferlessCaller, .sdp = sipp::pcmu_sdp(kPcmuAndEvents)});

// The far end's offers once the call stands, the same whoever placed it: a hold, the
// resume, a session refresh and an UPDATE that lists PCMA first. Each answer of ours
// must list exactly PCMU and telephone-event under the offer's numbers (sipp checks);
// then the far end hangs up.
std::string far_end_offers(const sipp::DialogLines& role) {
    struct Offer {
        std::string_view method;
        std::string_view extra;
        std::string_view formats;
        std::string_view direction;
    };
    constexpr Offer kOffers[] = {
        {"INVITE", "", "0 8 101", "sendonly"},
        {"INVITE", "", "0 8 101", "sendrecv"},
        {"INVITE", "Session-Expires: 90;refresher=uac\nSupported: timer\n", "0 8 101", "sendrecv"},
        {"UPDATE", "", "8 0 101", "sendrecv"},
    };
    std::string xml;
    int cseq = 2;
    for (const auto& offer : kOffers) {
        const std::string origin = fmt::format("far 1 {}", cseq);
        const std::string more_lines = fmt::format(
            "a=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\na={}\n", offer.direction);
        xml += "  <pause milliseconds=\"1000\"/>\n" +
               sipp::send_request({.method = offer.method,
                                   .retransmitted = true,
                                   .dialog = role,
                                   .cseq = cseq,
                                   .contact = kFarContact,
                                   .headers = offer.extra,
                                   .sdp = sipp::pcmu_sdp({.origin = origin,
                                                          .address = "127.0.0.1",
                                                          .port = "RTP_PORT",
                                                          .formats = offer.formats,
                                                          .more_lines = more_lines})}) +
               fmt::format(R"(  <recv response="100" optional="true"/>
  <recv response="200">
    <action>
      <ereg regexp="RTP/AVP 0 101[^0-9 ]" search_in="body" check_it="true" assign_to="answer{0}"/>
    </action>
  </recv>
  <Reference variables="answer{0}"/>
)",
                           cseq);
        if (offer.method == "INVITE") xml += sipp::send_request({.method = "ACK", .dialog = role, .cseq = cseq});
        ++cseq;
    }
    return xml + "  <pause milliseconds=\"2000\"/>\n" +
           sipp::send_request({.method = "BYE", .retransmitted = true, .dialog = role, .cseq = cseq}) +
           "  <recv response=\"200\"/>\n</scenario>\n";
}

struct KeptCodecCase {
    std::string_view name;
    std::string_view opening;
    sipp::DialogLines role;
    bool we_dial;
};

void PrintTo(const KeptCodecCase& c, std::ostream* out) { *out << c.name; }

class CodecInForce : public ::testing::TestWithParam<KeptCodecCase> {};

// A far end that answered (or took) PCMU holds, resumes, refreshes and updates the
// call: our answers list 0 and 101 only (never Opus's 111), and our RTP stays PCMU.
TEST_P(CodecInForce, EveryAnswerKeepsItAndSoDoesOurMedia) {
    const KeptCodecCase& c = GetParam();
    auto rtp = FarEndRtp::start(FarEndRtp::Reply::pcmu);
    ASSERT_TRUE(rtp) << rtp.error();
    std::string xml = std::string(c.opening) + far_end_offers(c.role);
    for (auto at = xml.find("RTP_PORT"); at != std::string::npos; at = xml.find("RTP_PORT"))
        xml.replace(at, 8, std::to_string((*rtp)->port()));
    const auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    std::optional<EngineAgainst> us;
    test::SippRun run;
    run.scenario_xml = std::move(xml);
    run.local_port = *port;
    run.timeout = 30s;
    if (!c.we_dial) {
        us.emplace(*port, std::vector<std::string>{"opus", "pcmu"});
        run.target = "127.0.0.1:" + std::to_string(sip::current_transport(*us->client)->local_addr().port);
    }
    auto far_end = test::Sipp::start(std::move(run));
    ASSERT_TRUE(far_end) << far_end.error();
    std::string id;
    if (c.we_dial) {
        us.emplace(far_end->port(), std::vector<std::string>{"opus", "pcmu"});
        const auto dialled = runtime::block_on(us->rt.executor(), dial_unless_logout(us->engine, "service"));
        ASSERT_TRUE(dialled) << dialled.error().text();
        id = *dialled;
    } else {
        for (int i = 0; i < 100 && id.empty(); ++i) {
            (void)runtime::block_on(us->rt.executor(), engine_poll_inbound(us->engine, 50ms));
            id = us->engine->calls.with([](const CallTable& table) {
                return table.empty() ? std::string() : table.begin()->first;
            });
        }
        ASSERT_FALSE(id.empty()) << "the call rang";
        const auto answered = runtime::block_on(us->rt.executor(), engine_answer(us->engine, id));
        ASSERT_TRUE(answered) << answered.error().text();
    }
    const auto started = std::chrono::steady_clock::now();
    while (far_end->process().running() && std::chrono::steady_clock::now() < started + 30s)
        (void)runtime::block_on(us->rt.executor(), engine_poll_inbound(us->engine, 50ms));
    auto result = far_end->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;

    // The hold is answered recvonly, so our stream pauses then; before and after it every
    // packet is PCMU, down to the last ones after the UPDATE.
    const auto seen = (*rtp)->seen();
    EXPECT_GT(seen.size(), 150u);
    EXPECT_EQ(with_type(seen, 0), seen.size()) << with_type(seen, 111) << " Opus packets";
    EXPECT_GT(std::ranges::count_if(seen, [&](const SeenRtp& p) { return p.at > started + 4500ms; }), 40)
        << "our PCMU after the UPDATE";
}

INSTANTIATE_TEST_SUITE_P(
    CallsBothWays, CodecInForce,
    ::testing::Values(KeptCodecCase{"we_dial", kAnswersPcmuOnly, sipp::kCallee, true},
                      KeptCodecCase{"caller_sends_no_offer", kCallsWithoutOffer, kOfferlessCaller, false}),
    [](const ::testing::TestParamInfo<KeptCodecCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::engine::testing
