#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/decline.hpp"
#include "core/engine/calls/missing_ack.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/selected_audio_devices.hpp"
#include "core/media/local_address.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/message_serialize.hpp"
#include "tests/calls/engine_fixture.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

class Incoming : public test::EngineFixture {
protected:
    std::optional<CallSnapshot> entry(const std::string& id) {
        return engine->calls.with([&](const CallTable& table) -> std::optional<CallSnapshot> {
            const auto found = table.find(id);
            return found != table.end() ? std::optional(found->second) : std::nullopt;
        });
    }
    std::optional<account::HistoryEntry> newest_history() {
        return engine->history.with([](const account::CallHistory& h) -> std::optional<account::HistoryEntry> {
            if (h.entries.empty()) return std::nullopt;
            return h.entries.front();
        });
    }
    sip::SipMessage only_response() {
        auto sent = peer_messages();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? sip::SipMessage{} : sent[0];
    }

    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
};

const std::string kOffer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40004 RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";

TEST_F(Incoming, DeclineSendsStatusPhraseAndReason) {
    struct Case {
        std::uint16_t status;
        std::optional<std::string> reason;
        std::string phrase;
        std::string reason_header;
        account::HistoryOutcome outcome;
    };
    const Case cases[] = {
        {603, "user_declined", "Decline", "SIP;cause=603;text=\"user_declined\"", account::HistoryOutcome::rejected},
        {486, "busy", "Busy Here", "SIP;cause=486;text=\"busy\"", account::HistoryOutcome::busy},
        {480, std::nullopt, "Temporarily Unavailable", "", account::HistoryOutcome::rejected},
        {488, std::nullopt, "Decline", "", account::HistoryOutcome::rejected},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = ring_inbound(fmt::format("decl{}@far", n++));
        const auto result = run(engine_decline(engine, id, c.status, c.reason));
        ASSERT_TRUE(result) << result.error().text();
        const auto response = only_response();
        ASSERT_TRUE(response.response());
        EXPECT_EQ(response.response()->status, c.status);
        EXPECT_EQ(response.response()->reason, c.phrase);
        EXPECT_EQ(test::header_value(response, "Reason"), c.reason_header);
        EXPECT_EQ(test::header_value(response, "Contact"), "");
        // both Vias of the INVITE travel back
        int vias = 0;
        for (const auto& h : response.headers) vias += vyn::runtime::ascii_iequals(h.name, "Via");
        EXPECT_EQ(vias, 2);
        EXPECT_EQ(entry(id)->state, CallState::ended);
        const auto history = newest_history();
        ASSERT_TRUE(history);
        EXPECT_EQ(history->outcome, c.outcome);
        EXPECT_EQ(history->note, fmt::format("sip-{}", c.status));
        EXPECT_EQ(history->direction, account::CallDirection::inbound);
        EXPECT_EQ(history->remote, entry(id)->remote);
        EXPECT_FALSE(history->remote.empty());
        EXPECT_EQ(history->sipCallId, id);
    }
}

TEST_F(Incoming, DeclineRefusals) {
    const std::string id = ring_inbound("twice@far");
    const auto invalid = run(engine_decline(engine, id, 200, std::string("user_declined")));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text(), "invalid decline status 200");
    EXPECT_TRUE(peer_received().empty());
    EXPECT_NE(entry(id)->state, CallState::ended);  // still ringing

    ASSERT_TRUE(run(engine_decline(engine, id, 603, std::nullopt)));
    (void)peer_received();
    const auto again = run(engine_decline(engine, id, 603, std::nullopt));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "inbound INVITE already has a final response");
    EXPECT_TRUE(peer_received().empty());

    EXPECT_EQ(run(engine_decline(engine, "nobody@far", 603, std::nullopt)).error().text(), "unknown call");
    engine->ua.with([](auto& slot) { slot.reset(); });
    EXPECT_EQ(run(engine_decline(engine, id, 603, std::nullopt)).error().text(), "not registered");
}

TEST_F(Incoming, AnswerSendsOkWithTheNegotiatedCodecAndStartsMedia) {
    const std::string id = ring_inbound("ans@far", "Record-Route: <sip:127.0.0.1;lr>\r\n", kOffer);
    const auto result = run(engine_answer(engine, id));
    ASSERT_TRUE(result) << result.error().text();
    const auto ok = only_response();
    ASSERT_TRUE(ok.response());
    EXPECT_EQ(ok.response()->status, 200);
    EXPECT_EQ(test::header_value(ok, "Record-Route"), "<sip:127.0.0.1;lr>");
    EXPECT_EQ(test::header_value(ok, "Content-Type"), "application/sdp");
    ASSERT_TRUE(ok.body);
    EXPECT_NE(ok.body->find("m=audio"), std::string::npos);
    EXPECT_NE(ok.body->find("PCMA/8000"), std::string::npos) << *ok.body;  // opus not offered: A-law first
    EXPECT_EQ(entry(id)->state, CallState::active);
    const auto session = engine->media_sessions.with([&](auto& map) { return map.at(id); });
    EXPECT_TRUE(session->started.load());

    const auto again = run(engine_answer(engine, id));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "inbound INVITE already has a final response");
}

// Our 200 is the one answer the caller's transaction does not ask for again: it goes out
// again (T1 doubling to T2) until the ACK, and a call never acknowledged within 64·T1
// is ended with a BYE, its history saying why.
TEST_F(Incoming, OurOkGoesOutAgainUntilTheAck) {
    const std::string id = ring_inbound("ack@far", "", kOffer);
    ASSERT_TRUE(run(engine_answer(engine, id)));
    const auto ok = only_response();
    advance(500ms);
    const auto repeated = peer_messages();
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(sip::serialize_sip_message(repeated[0]), sip::serialize_sip_message(ok));
    advance(1000ms);
    EXPECT_EQ(peer_messages().size(), 1u);

    acknowledge(ok);
    advance(40s);
    EXPECT_TRUE(peer_messages().empty());
    (void)run(engine_poll_inbound(engine, 0ns));
    EXPECT_EQ(entry(id)->state, CallState::active);
}

TEST_F(Incoming, AnOkNeverAcknowledgedEndsTheCallWithAByeAndANote) {
    const std::string id = ring_inbound("noack@far", "", kOffer);
    ASSERT_TRUE(run(engine_answer(engine, id)));
    (void)only_response();
    std::size_t repeats = 0;
    for (int i = 0; i < 320; ++i) {
        advance(100ms);
        for (const auto& again : peer_messages()) {
            ASSERT_TRUE(again.response());
            EXPECT_EQ(again.response()->status, 200);
            ++repeats;
        }
    }
    // At 0.5, 1.5 and 3.5 s, then every 4 s up to 32 s.
    EXPECT_EQ(repeats, 10u);

    auto polled = start(engine_poll_inbound(engine, 0ns));
    const auto bye = peer_messages();
    ASSERT_EQ(bye.size(), 1u);
    ASSERT_TRUE(bye[0].request());
    EXPECT_EQ(bye[0].request()->method.kind, sip::SipMethod::Kind::BYE);
    peer_send(reply_to(bye[0], 200, "OK", "caller"));
    for (int i = 0; i < 50 && !*polled; ++i) advance(100ms);
    ASSERT_TRUE(*polled);
    EXPECT_EQ(entry(id)->state, CallState::ended);
    const auto history = newest_history();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->id, id);
    EXPECT_EQ(history->note, std::optional<std::string>(std::string(kNoAckNote)));
}

TEST_F(Incoming, AnswerBindsTheCallToTheResolvedMicrophone) {
    engine->audio_device_resolver.install(
        [](const std::optional<std::string>& selected) { return std::optional<std::string>("Mic " + *selected); });
    set_selected_audio_devices(engine->selected_audio_devices, "A", std::nullopt);
    const std::string id = ring_inbound("bind@far", {}, kOffer);
    ASSERT_TRUE(run(engine_answer(engine, id)));
    const auto session = engine->media_sessions.with([&](auto& map) { return map.at(id); });
    const auto binding = session->audio_binding.with([](const auto& b) { return b; });
    EXPECT_EQ(binding, (media::CallAudioBinding{id, "Mic A"}));
}

TEST_F(Incoming, AnswerWithoutSdpAnswersWithTheLocalOffer) {
    const std::string id = ring_inbound("nosdp@far");
    ASSERT_TRUE(run(engine_answer(engine, id)));
    const auto ok = only_response();
    ASSERT_TRUE(ok.body);
    EXPECT_NE(ok.body->find("RTP/AVP"), std::string::npos);
    EXPECT_EQ(entry(id)->state, CallState::active);
}

TEST_F(Incoming, UnacceptableOffersAreDeclinedWith488) {
    const std::string none_common = ring_inbound(
        "g722@far", "",
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40006 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n");
    const auto result = run(engine_answer(engine, none_common));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "no audio codec in common with the caller");
    const auto refused = only_response();
    EXPECT_EQ(refused.response()->status, 488);
    EXPECT_EQ(refused.response()->reason, "Decline");
    EXPECT_EQ(test::header_value(refused, "Reason"), "");

    auto account = test_account();
    account.media_security = account::MediaSecurityMode::sdes_srtp;
    account.registrar.transport = account::TransportKind::tls;
    engine->account.with([&](auto& slot) { slot = account; });
    const std::string keyless = ring_inbound("keyless@far", "", kOffer);
    EXPECT_EQ(run(engine_answer(engine, keyless)).error().text(),
              "SRTP is required by policy but the caller offered none");
    EXPECT_EQ(only_response().response()->status, 488);

    account.registrar.transport = account::TransportKind::udp;
    engine->account.with([&](auto& slot) { slot = account; });
    const std::string cleartext = ring_inbound("clear@far", "", kOffer);
    EXPECT_EQ(run(engine_answer(engine, cleartext)).error().text(),
              "SRTP is required by policy but signalling is not over TLS; keys would travel in cleartext");
    EXPECT_TRUE(peer_received().empty());  // it keeps ringing
}

TEST_F(Incoming, SessionIntervalBelowTheMinimumGets422) {
    const std::string id = ring_inbound("short@far", "Supported: timer\r\nSession-Expires: 60\r\n", kOffer);
    const auto result = run(engine_answer(engine, id));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "INVITE session interval below Min-SE 90");
    const auto response = only_response();
    EXPECT_EQ(response.response()->status, 422);
    EXPECT_EQ(test::header_value(response, "Min-SE"), "90");
    EXPECT_TRUE(engine->media_sessions.with([](auto& map) { return map.empty(); }));
}

}  // namespace
}  // namespace vyn::engine
