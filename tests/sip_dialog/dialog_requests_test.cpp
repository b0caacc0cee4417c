#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include <asio/detached.hpp>

#include "core/sip/ua/session_refresh_request.hpp"
#include "core/sip/ua/session_timer.hpp"
#include "tests/sip_dialog/dialog_fixture.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using test::header_of;
using test::kLocalSdp;
using test::status_of;

class PeerRequests : public test::DialogFixture {};

TEST_F(PeerRequests, ChecksTagsAndOrder) {
    ASSERT_TRUE(deliver(in_dialog("UPDATE", 2, "", "", "other")));
    EXPECT_EQ(status_of(only(peer_received())), 481);
    ASSERT_TRUE(deliver(in_dialog("INVITE", 5, "", "v=0\r\n")));
    const auto first = only(peer_received());
    EXPECT_EQ(status_of(first), 200);
    EXPECT_EQ(dialog().remote_cseq, 5u);
    EXPECT_EQ(dialog().remote_target, "sip:bob@127.0.0.1:5100");
    EXPECT_EQ(header_of(first, "To"), "<sip:alice@127.0.0.1>;tag=lt");
    ASSERT_TRUE(deliver(in_dialog("INVITE", 5, "", "v=1\r\n")));
    EXPECT_EQ(status_of(only(peer_received())), 200) << "a repeat is answered again";
    EXPECT_EQ(dialog().remote_sdp, "v=0\r\n") << "and changes nothing";
    ASSERT_TRUE(deliver(in_dialog("INVITE", 4, "", "v=0\r\n")));
    EXPECT_EQ(status_of(only(peer_received())), 500);
    ASSERT_TRUE(deliver(in_dialog("UPDATE", 6, "", "", "lt", "INVITE")));
    EXPECT_EQ(status_of(only(peer_received())), 500) << "CSeq method must be the request's";
}

TEST_F(PeerRequests, UpdateSessionTimerNegotiation) {
    ASSERT_TRUE(deliver(in_dialog("UPDATE", 2, "Session-Expires: 60\r\nSupported: timer\r\n")));
    const auto small = only(peer_received());
    EXPECT_EQ(status_of(small), 422);
    EXPECT_EQ(header_of(small, "Min-SE"), "90");
    EXPECT_EQ(header_of(small, "Supported"), "timer");
    EXPECT_FALSE(dialog().session_interval);

    ASSERT_TRUE(deliver(in_dialog("UPDATE", 3, "Session-Expires: 60\r\n")));
    const auto ok = only(peer_received());
    EXPECT_EQ(status_of(ok), 200);
    EXPECT_EQ(header_of(ok, "Session-Expires"), "60;refresher=uas");
    EXPECT_TRUE(header_of(ok, "Require").empty());
    EXPECT_TRUE(header_of(ok, "Content-Type").empty()) << "an UPDATE without a body gets none";
    EXPECT_EQ(dialog().session_interval, 60u);
    EXPECT_TRUE(dialog().we_refresh);

    ASSERT_TRUE(deliver(in_dialog(
        "INVITE", 4, "Session-Expires: 1800;refresher=uac\r\nSupported: timer\r\n", "v=0\r\n")));
    const auto peer_refreshes = only(peer_received());
    EXPECT_EQ(header_of(peer_refreshes, "Session-Expires"), "1800;refresher=uac");
    EXPECT_EQ(header_of(peer_refreshes, "Require"), "timer");
}

TEST_F(PeerRequests, HoldOfferIsAnsweredWithTheMirroredDirection) {
    const std::string hold =
        "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\r\n";
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "Content-Type: application/sdp\r\n", hold)));
    const auto ok = only(peer_received());
    EXPECT_NE(ok.find("a=recvonly"), std::string::npos) << ok;
    EXPECT_NE(ok.find("o=alice 1 2 IN IP4"), std::string::npos)
        << "the changed answer gets a new version";
    EXPECT_EQ(dialog().remote_sdp, hold);
    EXPECT_EQ(dialog().local_sdp, kLocalSdp) << "the stored SDP is unchanged";

    client->dialogs.with([&](auto& map) { map.at(key).locally_held = true; });
    ASSERT_TRUE(deliver(in_dialog("INVITE", 3, "", hold)));
    EXPECT_NE(only(peer_received()).find("a=inactive"), std::string::npos);
}

// An offer without the codec in force waits for the engine's answer (its repeat with
// it; another offer meanwhile gets 491); one that keeps it is answered at once.
TEST_F(PeerRequests, AnOfferWithoutTheCodecInForceWaitsForTheEnginesAnswer) {
    const auto offer = [](const char* formats, const char* rtpmap) {
        return fmt::format("v=0\r\no=bob 7 {} IN IP4 127.0.0.1\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP {}\r\n{}",
                           formats[0], formats, rtpmap);
    };
    const std::string pcmu = offer("0", "a=rtpmap:0 PCMU/8000\r\n");
    client->dialogs.with([&](auto& map) { map.at(key).remote_sdp = pcmu; });
    const auto queued = [&] { return client->inbound_reoffers.with([](auto& q) { return std::exchange(q, {}); }); };

    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "", offer("8 0", "a=rtpmap:8 PCMA/8000\r\n"))));
    EXPECT_EQ(status_of(only(peer_received())), 200) << "PCMU still offered";
    EXPECT_TRUE(queued().empty());
    client->dialogs.with([&](auto& map) { map.at(key).answered_sdp.reset(); map.at(key).remote_sdp = pcmu; });

    const std::string pcma = offer("8", "a=rtpmap:8 PCMA/8000\r\n");
    ASSERT_TRUE(deliver(in_dialog("INVITE", 3, "", pcma)));
    ASSERT_TRUE(deliver(in_dialog("INVITE", 3, "", pcma)));
    EXPECT_TRUE(peer_received().empty()) << "neither the offer nor its repeat answered yet";
    ASSERT_TRUE(deliver(in_dialog("INVITE", 4, "", pcma)));
    EXPECT_EQ(status_of(only(peer_received())), 491);
    EXPECT_EQ(dialog().remote_sdp, pcmu) << "the media in force until the answer";
    auto waiting = queued();
    ASSERT_EQ(waiting.size(), 1u);
    const std::string answer = "v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 4000 RTP/AVP 8\r\na=sendrecv\r\n";
    sip::answer_reoffer(client, waiting.front(), answer);
    settle();
    const auto ok = only(peer_received());
    EXPECT_EQ(status_of(ok), 200);
    EXPECT_EQ(header_of(ok, "CSeq"), "3 INVITE");
    EXPECT_NE(ok.find("RTP/AVP 8\r\n"), std::string::npos) << ok;
    EXPECT_EQ(dialog().remote_sdp, pcma);
    EXPECT_NE(dialog().answered_sdp->find("o=alice 1 2 "), std::string::npos) << "the session's next version";

    ASSERT_TRUE(deliver(in_dialog("INVITE", 5, "", pcma)));
    const auto again = only(peer_received());
    EXPECT_EQ(status_of(again), 200) << "PCMA is now the codec in force";
    EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), *dialog().answered_sdp) << "the same answer again";
    ASSERT_TRUE(deliver(in_dialog("INVITE", 6, "", offer("18", "a=rtpmap:18 G729/8000\r\n"))));
    waiting = queued();
    ASSERT_EQ(waiting.size(), 1u);
    sip::answer_reoffer(client, waiting.front(), std::nullopt);
    settle();
    EXPECT_EQ(status_of(only(peer_received())), 488);
    EXPECT_EQ(dialog().remote_sdp, pcma) << "the call keeps its media";
}

// One version line per dialog across our answers (RFC 3264): up by one for each answer
// that says something else than the one before, the same body for one that does not.
TEST_F(PeerRequests, AnswersToHoldResumeAndARepeatCountTheVersionOnFromTheLastSent) {
    const std::string hold = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\r\n";
    const std::string resume = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=sendrecv\r\n";
    const auto body_of = [](const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); };
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "Content-Type: application/sdp\r\n", hold)));
    const std::string held = body_of(only(peer_received()));
    ASSERT_TRUE(deliver(in_dialog("INVITE", 3, "Content-Type: application/sdp\r\n", resume)));
    const std::string resumed = body_of(only(peer_received()));
    ASSERT_TRUE(deliver(in_dialog("INVITE", 4, "Content-Type: application/sdp\r\n", resume)));
    const std::string repeated = body_of(only(peer_received()));
    EXPECT_NE(held.find("o=alice 1 2 IN IP4"), std::string::npos) << held;
    EXPECT_NE(resumed.find("o=alice 1 3 IN IP4"), std::string::npos) << resumed;
    EXPECT_EQ(repeated, resumed);
    EXPECT_EQ(dialog().answered_sdp, repeated) << "the answer in force is kept with the dialog";
    EXPECT_EQ(dialog().local_sdp, kLocalSdp);
}

// A call we placed: our offer (Opus first) stays the stored SDP, the far end answered
// PCMU. Its later offers are answered from their own formats, the codec in force first
// under the offer's numbers, on a re-INVITE as on an UPDATE.
TEST_F(PeerRequests, OffersOnACallWePlacedAreAnsweredFromTheirOwnFormats) {
    const std::string our_offer =
        "v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 111 0 100 101\r\na=sendrecv\r\na=rtpmap:111 opus/48000/2\r\n"
        "a=fmtp:111 minptime=20\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:100 telephone-event/48000\r\n"
        "a=fmtp:100 0-15\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
    client->dialogs.with([&](auto& map) {
        auto& d = map.at(key);
        d.inbound = false;
        d.local_sdp = our_offer;
        d.remote_sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    });
    const auto offer = [](std::string_view formats, std::string_view direction) {
        return fmt::format("v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP {}\r\na=rtpmap:0 PCMU/8000\r\n"
                           "a=rtpmap:8 PCMA/8000\r\na=rtpmap:96 telephone-event/8000\r\n"
                           "a=rtpmap:97 opus/48000/2\r\na={}\r\n",
                           formats, direction);
    };
    struct Case {
        std::string_view method;
        std::string request_body;
        std::string_view media_line;
        std::string_view direction;
    };
    const Case cases[] = {
        {"INVITE", offer("0 8", "sendonly"), "m=audio 4000 RTP/AVP 0\r\n", "a=recvonly"},
        {"INVITE", offer("8 0 96", "sendrecv"), "m=audio 4000 RTP/AVP 0 96\r\n", "a=sendrecv"},
        {"UPDATE", offer("97 0 96", "sendrecv"), "m=audio 4000 RTP/AVP 0 96\r\n", "a=sendrecv"},
    };
    std::uint32_t cseq = 2;
    for (const auto& c : cases) {
        ASSERT_TRUE(deliver(in_dialog(std::string(c.method), cseq++, "", c.request_body)));
        const auto ok = only(peer_received());
        EXPECT_EQ(status_of(ok), 200) << c.method;
        const auto body = ok.substr(ok.find("\r\n\r\n") + 4);
        EXPECT_NE(body.find(c.media_line), std::string::npos) << body;
        EXPECT_NE(body.find(c.direction), std::string::npos) << body;
        EXPECT_EQ(body.find("111"), std::string::npos) << "our stored offer is no answer: " << body;
        EXPECT_EQ(dialog().answered_sdp, body);
        EXPECT_EQ(dialog().local_sdp, our_offer);
        if (c.method == "INVITE") {
            ASSERT_TRUE(deliver(in_dialog("ACK", cseq - 1)));
        }
    }
}

// An UPDATE whose offer drops the codec in force waits for the engine's answer as a
// re-INVITE's does; that 200 is not repeated, since no ACK follows an UPDATE.
TEST_F(PeerRequests, AnUpdateWithoutTheCodecInForceIsNegotiatedAfresh) {
    client->dialogs.with([&](auto& map) {
        map.at(key).remote_sdp = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\n";
    });
    const std::string pcma = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 5000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    ASSERT_TRUE(deliver(in_dialog("UPDATE", 2, "", pcma)));
    EXPECT_TRUE(peer_received().empty());
    auto waiting = client->inbound_reoffers.with([](auto& q) { return std::exchange(q, {}); });
    ASSERT_EQ(waiting.size(), 1u);
    sip::answer_reoffer(client, waiting.front(),
                        std::string("v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 8\r\n"));
    settle();
    const auto ok = only(peer_received());
    EXPECT_EQ(header_of(ok, "CSeq"), "2 UPDATE");
    EXPECT_NE(ok.find("RTP/AVP 8\r\n"), std::string::npos) << ok;
    EXPECT_EQ(dialog().remote_sdp, pcma);
    advance(2s);
    EXPECT_TRUE(peer_received().empty()) << "no repeat waiting for an ACK";
    EXPECT_FALSE(dialog().remote_invite_answered_at);
}

TEST_F(PeerRequests, OfferlessReinviteGetsOurOfferAndTheAckBringsTheAnswer) {
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2)));
    const auto ok = only(peer_received());
    EXPECT_EQ(header_of(ok, "Content-Type"), "application/sdp");
    EXPECT_NE(ok.find("m=audio 4000"), std::string::npos);
    ASSERT_TRUE(deliver(in_dialog("ACK", 2, "", "v=0\r\nm=audio 6000 RTP/AVP 0\r\n")));
    EXPECT_EQ(dialog().remote_sdp, "v=0\r\nm=audio 6000 RTP/AVP 0\r\n");
    EXPECT_FALSE(dialog().answered_sdp) << "the far end answered ours";
}

class SessionRefresh : public test::DialogFixture {
  protected:
    // As the engine's inbound poll runs it: a pass only when one is due.
    void run_pass() {
        if (session_refresh_due(*client, runtime::MonotonicClock::now()))
            asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
        settle();
    }
    void make_due(std::uint64_t interval, std::uint64_t min_se = 90) {
        client->dialogs.with([&](auto& map) {
            auto& d = map.at(key);
            d.session_interval = interval;
            d.min_se = min_se;
            d.we_refresh = true;
            d.refresh_deadline = runtime::MonotonicClock::now();
        });
    }
};

TEST_F(SessionRefresh, DueDialogIsRefreshedAndHeldStaysHeld) {
    make_due(60, 120);
    client->dialogs.with([&](auto& map) {
        map.at(key).locally_held = true;
        map.at(key).state = CallState::held;
    });
    auto done = start(refresh_dialog(client, key));
    const auto reinvite = only(peer_received());
    EXPECT_TRUE(reinvite.starts_with("INVITE sip:bob@127.0.0.1:5099 SIP/2.0")) << reinvite;
    EXPECT_EQ(header_of(reinvite, "Session-Expires"), "120;refresher=uac");
    EXPECT_EQ(header_of(reinvite, "Supported"), "timer");
    peer_send(response_to(reinvite, 200, "Session-Expires: 1800;refresher=uac\r\n", "v=0\r\n"));
    settle();
    ASSERT_TRUE(*done && **done);
    const auto ack = only(peer_received());
    EXPECT_TRUE(ack.starts_with("ACK ")) << ack;
    EXPECT_EQ(dialog().state, CallState::held);
    EXPECT_EQ(dialog().refresh_deadline, runtime::MonotonicClock::now() + 900s);
}

TEST_F(SessionRefresh, TooSmallIsRetriedOnceWithTheRaisedInterval) {
    make_due(90);
    auto done = start(refresh_dialog(client, key));
    peer_send(response_to(only(peer_received()), 422, "Min-SE: 300\r\n"));
    settle();
    const auto retry = only(requests_but_acks());
    EXPECT_EQ(header_of(retry, "Session-Expires"), "300;refresher=uac");
    peer_send(response_to(retry, 422, "Min-SE: 300\r\n"));
    settle();
    ASSERT_TRUE(*done);
    EXPECT_EQ((**done).error(), "session refresh rejected with 422 twice");
    EXPECT_EQ(dialog().refresh_deadline, runtime::MonotonicClock::now()) << "still due";
}

TEST_F(SessionRefresh, OutcomesOfOtherStatuses) {
    make_due(120);
    auto refused = start(refresh_dialog(client, key));
    peer_send(response_to(only(peer_received()), 488));
    settle();
    EXPECT_EQ((**refused).error(), "session refresh failed: 488");
    EXPECT_EQ(dialog().refresh_deadline, runtime::MonotonicClock::now() + 60s);

    auto gone = start(refresh_dialog(client, key));
    peer_send(response_to(only(requests_but_acks()), 481));
    settle();
    EXPECT_EQ((**gone).error(), "session refresh failed: peer ended the dialog (481)");
    EXPECT_EQ(dialog().state, CallState::ended);
    EXPECT_TRUE(requests_but_acks().empty()) << "no BYE";
}

TEST_F(SessionRefresh, PassRefreshesOnlyDueDialogsOnTheInjectedClock) {
    client->dialogs.with([&](auto& map) {
        apply_session_timer(map.at(key), {120, 90, Refresher::uac, true}, false,
                            runtime::MonotonicClock::now());
    });
    run_pass();
    EXPECT_TRUE(peer_received().empty());
    advance(59s);
    run_pass();
    EXPECT_TRUE(peer_received().empty());
    advance(1s);
    run_pass();
    EXPECT_EQ(header_of(only(peer_received()), "Session-Expires"), "120;refresher=uac");
}

// One INVITE transaction per dialog at a time: ours marks the dialog until it ends, and
// the far end's lasts until its ACK (or until it would have given up repeating the 2xx).
TEST_F(SessionRefresh, PassesSkipADialogWithAnInviteInProgress) {
    make_due(120);
    run_pass();
    const auto reinvite = only(peer_received());
    EXPECT_TRUE(dialog().invite_in_progress);
    run_pass();
    EXPECT_TRUE(peer_received().empty()) << "a second pass waits for the first refresh";
    auto hold = start(send_reinvite("v=0 hold\r\n", client, key, true));
    ASSERT_TRUE(*hold);
    EXPECT_EQ((**hold).error(), "re-INVITE failed with SIP status 491");
    EXPECT_TRUE(peer_received().empty()) << "the hold never overlaps the refresh";
    peer_send(response_to(reinvite, 500));
    settle();
    EXPECT_FALSE(dialog().invite_in_progress) << "a failed refresh clears the mark too";
    EXPECT_TRUE(requests_but_acks().empty());

    make_due(120);
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "", "v=0\r\n")));
    EXPECT_EQ(status_of(only(peer_received())), 200);
    run_pass();
    EXPECT_TRUE(peer_received().empty()) << "the far end's re-INVITE is not yet acknowledged";
    ASSERT_TRUE(deliver(in_dialog("ACK", 2)));
    run_pass();
    EXPECT_TRUE(only(peer_received()).starts_with("INVITE ")) << "the next pass refreshes";
}

TEST_F(SessionRefresh, AnUnacknowledgedPeerReinviteHoldsTheRefreshOnlyFor32Seconds) {
    make_due(120);
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "", "v=0\r\n")));
    EXPECT_EQ(status_of(only(peer_received())), 200);
    advance(31s);
    run_pass();
    for (const auto& sent : peer_received()) EXPECT_EQ(status_of(sent), 200) << "only our 200 again, waiting for its ACK";
    advance(1s);
    run_pass();
    const auto sent = peer_received();
    EXPECT_TRUE(std::ranges::any_of(sent, [](const std::string& m) { return m.starts_with("INVITE "); }));
}

// Our 200 to the peer's re-INVITE goes out again over UDP until the peer's ACK.
TEST_F(SessionRefresh, OurOkToAPeerReinviteIsRepeatedUntilItsAck) {
    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "", "v=0\r\n")));
    const auto ok = only(peer_received());
    EXPECT_EQ(status_of(ok), 200);
    advance(500ms);
    EXPECT_EQ(only(peer_received()), ok);
    ASSERT_TRUE(deliver(in_dialog("ACK", 2)));
    advance(10s);
    EXPECT_TRUE(peer_received().empty());
}

// A refused or unanswered refresh is sent again in time: after a 491, RFC 3261 §14.1's
// wait (2.1-4 s on a call we placed, 0-2 s on one the far end placed); after any other
// refusal or no answer, 5 s later while the session lasts, half an interval on once that
// would be past its expiry.
struct RefreshRetryCase {
    std::string_view name;
    bool we_placed_the_call;
    std::optional<int> status;  // none: the refresh goes unanswered
    std::chrono::seconds sent_before_expiry;
    std::chrono::milliseconds quiet;  // after the outcome, no new refresh yet
    std::chrono::milliseconds due;    // by then, the new refresh
};

void PrintTo(const RefreshRetryCase& c, std::ostream* out) { *out << c.name; }

class RefreshRetry : public test::DialogFixture, public ::testing::WithParamInterface<RefreshRetryCase> {
  protected:
    void run_pass() {
        if (session_refresh_due(*client, runtime::MonotonicClock::now()))
            asio::co_spawn(ctx, session_refresh_task(client), asio::detached);
        settle();
    }
    // The re-INVITEs among what the peer received, without repeats of `first`.
    std::vector<std::string> new_refreshes(const std::string& first) {
        std::vector<std::string> out;
        for (auto& m : peer_received())
            if (m.starts_with("INVITE ") && header_of(m, "CSeq") != header_of(first, "CSeq")) out.push_back(std::move(m));
        return out;
    }
};

TEST_P(RefreshRetry, ARefusedRefreshGoesAgainInTime) {
    const RefreshRetryCase& c = GetParam();
    client->dialogs.with([&](auto& map) {
        auto& d = map.at(key);
        d.inbound = !c.we_placed_the_call;
        apply_session_timer(d, {120, 90, Refresher::uac, true}, false, runtime::MonotonicClock::now());
        d.refresh_deadline = *d.session_expires_at - c.sent_before_expiry;
    });
    advance(120s - c.sent_before_expiry);
    run_pass();
    const auto first = only(peer_received());
    ASSERT_TRUE(first.starts_with("INVITE ")) << first;
    if (c.status) {
        peer_send(response_to(first, *c.status));
        settle();
    } else {
        advance(5100ms);  // the transaction gives up
    }
    (void)peer_received();
    if (c.quiet > 0ms) {
        advance(c.quiet);
        run_pass();
        EXPECT_TRUE(new_refreshes(first).empty()) << c.name << ": too early";
    }
    advance(c.due - c.quiet);
    run_pass();
    const auto again = new_refreshes(first);
    ASSERT_EQ(again.size(), 1u) << c.name;
    peer_send(response_to(again.front(), 200, "Session-Expires: 120;refresher=uac\r\n", "v=0\r\n"));
    settle();
    EXPECT_EQ(dialog().session_expires_at, runtime::MonotonicClock::now() + 120s) << "the session goes on";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RefreshRetry,
    ::testing::Values(RefreshRetryCase{"crossed_on_a_call_we_placed", true, 491, 60s, 2090ms, 4000ms},
                      RefreshRetryCase{"crossed_on_a_call_we_answered", false, 491, 60s, 0ms, 2000ms},
                      RefreshRetryCase{"server_error", false, 503, 60s, 4900ms, 5000ms},
                      RefreshRetryCase{"not_acceptable", true, 488, 60s, 4900ms, 5000ms},
                      RefreshRetryCase{"unanswered", false, std::nullopt, 60s, 4900ms, 5000ms},
                      RefreshRetryCase{"refused_just_before_the_expiry", false, 503, 3s, 59s, 60s}),
    [](const ::testing::TestParamInfo<RefreshRetryCase>& info) { return std::string(info.param.name); });

// A re-offer that moves the call to a new address, made while our refresh is in flight,
// waits for that refresh and then goes out; later refreshes offer the new address.
TEST_F(SessionRefresh, AMoveWaitsForTheRefreshInFlightAndLaterRefreshesOfferTheNewAddress) {
    make_due(120);
    run_pass();
    const auto refresh = only(peer_received());
    const std::string moved = "v=0\r\nc=IN IP4 127.0.0.2\r\nm=audio 4002 RTP/AVP 0\r\n";
    auto move = start(send_reinvite(moved, client, key, false, WhileOursInFlight::wait));
    advance(1s);
    EXPECT_FALSE(*move) << "waiting for the refresh";
    for (const auto& m : peer_received()) EXPECT_EQ(m, refresh) << "only the refresh again: the move never overlaps it";
    peer_send(response_to(refresh, 200, "Session-Expires: 120;refresher=uac\r\n", "v=0\r\n"));
    settle();
    advance(100ms);
    const auto sent = requests_but_acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(header_of(sent.front(), "CSeq"), header_of(refresh, "CSeq"));
    EXPECT_NE(sent.front().find("c=IN IP4 127.0.0.2"), std::string::npos) << sent.front();
    peer_send(response_to(sent.front(), 200, "Session-Expires: 120;refresher=uac\r\n", "v=0\r\n"));
    settle();
    ASSERT_TRUE(*move && **move);
    (void)peer_received();
    advance(60s);
    run_pass();
    const auto next = only(requests_but_acks());
    EXPECT_NE(next.find("c=IN IP4 127.0.0.2"), std::string::npos) << next;
}

class Reinvite : public test::DialogFixture {};

TEST_F(Reinvite, RefusalFailsAndLeavesTheDialog) {
    auto hold = start(send_reinvite("v=0 hold\r\n", client, key, true));
    peer_send(response_to(only(peer_received()), 491));
    settle();
    EXPECT_EQ((**hold).error(), "re-INVITE failed with SIP status 491");
    EXPECT_EQ(dialog().state, CallState::active);
    EXPECT_FALSE(dialog().locally_held);
    EXPECT_EQ(dialog().local_sdp, kLocalSdp);
}

TEST_F(Reinvite, AnswerReadByAnotherReaderReachesItEvenWhenNumbersCoincide) {
    // Our counter starts at 1, as did the peer's INVITE that opened the call.
    auto resume = start(send_reinvite("v=0 resume\r\n", client, key, false));
    const auto request = only(peer_received());
    ASSERT_EQ(std::stoul(header_of(request, "CSeq")), dialog().invite_cseq);
    ASSERT_TRUE(deliver(response_to(request, 200, "", "v=0 answer\r\n")));
    advance(100ms);
    ASSERT_TRUE(*resume && **resume)
        << "the 200 went to the waiting re-INVITE, not taken for a repeat";
    EXPECT_EQ(dialog().local_sdp, "v=0 resume\r\n");
}

TEST_F(Reinvite, AnswerAfterTheWaitIsAckedAndTheCallsSessionOfferedAgain) {
    (void)take_cseq(*client);  // our numbers apart from the peer's INVITE's
    auto hold = start(send_reinvite("v=0 hold\r\n", client, key, true));
    const auto request = peer_received().front();
    advance(5100ms);
    ASSERT_TRUE(*hold);
    ASSERT_FALSE(**hold) << "the hold is reported failed";
    (void)peer_received();
    const auto late = response_to(request, 200, "", "v=0 answer\r\n");
    ASSERT_TRUE(deliver(late));
    settle();
    std::vector<std::string> acks;
    std::vector<std::string> offers;
    for (auto& m : peer_received()) (m.starts_with("ACK ") ? acks : offers).push_back(std::move(m));
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(std::stoul(header_of(acks[0], "CSeq")), std::stoul(header_of(request, "CSeq")));
    ASSERT_FALSE(offers.empty());
    EXPECT_TRUE(offers[0].starts_with("INVITE ")) << offers[0];
    EXPECT_GT(std::stoul(header_of(offers[0], "CSeq")), std::stoul(header_of(request, "CSeq")));
    EXPECT_NE(offers[0].find("a=sendrecv"), std::string::npos) << "what the call shows: not held";

    ASSERT_TRUE(deliver(late));
    settle();
    const auto repeat = peer_received();
    ASSERT_FALSE(repeat.empty());
    for (const auto& m : repeat) {
        EXPECT_TRUE(m.starts_with("ACK ")) << "a repeat is only ACKed: " << m;
        EXPECT_EQ(header_of(m, "CSeq"), header_of(acks[0], "CSeq"));
    }
    peer_send(response_to(offers[0], 200, "", "v=0 answer again\r\n"));
    settle();
    EXPECT_EQ(dialog().state, CallState::active);
    EXPECT_FALSE(dialog().locally_held);
    EXPECT_EQ(dialog().remote_sdp, "v=0 answer again\r\n");
}

TEST_F(Reinvite, AcceptedHoldTakesTheOfferAndClearsAMissingTimer) {
    client->dialogs.with([&](auto& map) { map.at(key).session_interval = 300; });
    auto hold = start(send_reinvite("v=0 hold\r\n", client, key, true));
    const auto request = only(peer_received());
    EXPECT_EQ(header_of(request, "Content-Type"), "application/sdp");
    EXPECT_EQ(header_of(request, "Session-Expires"), "300;refresher=uas");
    peer_send(response_to(request, 202, "", "v=0 answer\r\n"));
    settle();
    ASSERT_TRUE(*hold && **hold);
    EXPECT_TRUE(only(peer_received()).starts_with("ACK "));
    EXPECT_EQ(dialog().state, CallState::held);
    EXPECT_EQ(dialog().local_sdp, "v=0 hold\r\n");
    EXPECT_EQ(dialog().remote_sdp, "v=0 answer\r\n");
    EXPECT_FALSE(dialog().session_interval);
    EXPECT_EQ(dialog().invite_cseq, std::stoul(header_of(request, "CSeq")));
    EXPECT_EQ(start(send_reinvite("x", client, CallKey{"none"}, false))->value().error(),
              "unknown call");
}

// Our re-INVITE's transaction ends with its 2xx: the far end may send its own the moment
// our ACK reaches it, and that one is taken, answered from the session our 2xx set up.
struct AckedReinviteCase {
    std::string name;
    std::function<asio::awaitable<std::expected<void, std::string>>(std::shared_ptr<SipClient>, CallKey)> ours;
};

std::ostream& operator<<(std::ostream& out, const AckedReinviteCase& c) { return out << c.name; }

class FarEndReinviteOnOurAck : public test::DialogFixture,
                               public ::testing::WithParamInterface<AckedReinviteCase> {};

TEST_P(FarEndReinviteOnOurAck, IsAnsweredNotRefused) {
    client->dialogs.with([&](auto& map) { map.at(key).session_interval = 120; });
    auto ours = start(GetParam().ours(client, key));
    const auto request = only(peer_received());
    peer_send(response_to(request, 200, "Session-Expires: 120;refresher=uac\r\n",
                          "v=0\r\nm=audio 6000 RTP/AVP 0\r\na=sendrecv\r\n"));
    ASSERT_TRUE(run_until_the_peer_receives());

    ASSERT_TRUE(deliver(in_dialog("INVITE", 2, "", "v=0\r\nm=audio 6000 RTP/AVP 0\r\na=sendonly\r\n")));
    ASSERT_TRUE(*ours && **ours);
    const auto sent = peer_received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].starts_with("ACK ")) << sent[0];
    EXPECT_EQ(status_of(sent[1]), 200) << sent[1];
    EXPECT_NE(sent[1].find("a=recvonly"), std::string::npos) << sent[1];
    EXPECT_EQ(dialog().remote_sdp, "v=0\r\nm=audio 6000 RTP/AVP 0\r\na=sendonly\r\n")
        << "the far end's offer stays in force over our 2xx's answer";
}

INSTANTIATE_TEST_SUITE_P(
    Ours, FarEndReinviteOnOurAck,
    ::testing::Values(
        AckedReinviteCase{"refresh",
                          [](std::shared_ptr<SipClient> client, CallKey key) {
                              return refresh_dialog(std::move(client), std::move(key));
                          }},
        AckedReinviteCase{"resume",
                          [](std::shared_ptr<SipClient> client, CallKey key) {
                              return send_reinvite(test::kLocalSdp, std::move(client), std::move(key), false);
                          }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vyn::sip
