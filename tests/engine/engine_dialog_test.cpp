/*
 * Checks how the engine turns SIP dialog state into call records, media settings and history, with
 * no real far end: dialogs are written by hand into a client's table and engine functions are then
 * run on them. The fixture puts that client in the core's user agent slot, so functions given the
 * core and functions given the client work on the same dialogs. A typical test writes a dialog,
 * runs a sync, a media refresh or an inbound poll, and reads back copies of the shared tables. For
 * media tests the session must sit in the core's map under the dialog's key before the refresh.
 * Two table tests cover the RTCP destination and the hold rules without an engine.
 */
#include <gtest/gtest.h>

#include "core/engine/call_table_ops.hpp"
#include "core/engine/dialog_summary.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/media_updates.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sip/transport_connect.hpp"
#include "tests/engine/ended_call.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

// An engine whose user agent runs on a UDP socket toward a port nobody serves; the
// dialogs are written straight into its table.
class EngineDialogTest : public ::testing::Test {
protected:
    // Builds a client over a real UDP transport. UDP has no handshake, so connecting succeeds
    // although nothing listens on the port. A failed ASSERT here makes GoogleTest skip the test
    // body, so the tests may use client without checking it.
    void SetUp() override {
        account.username = "alice";
        account.realm = "pbx.example";
        account.media_security = account::MediaSecurityMode::sdes_srtp_optional;
        account.registrar = {"127.0.0.1", 9, account::TransportKind::udp, "sip:pbx.example", {}, {}};
        auto transport = engine.run(sip::transport_connect(sip::TransportTarget{"127.0.0.1", 9, account::TransportKind::udp, std::nullopt}));
        ASSERT_TRUE(transport);
        auto sink = std::make_shared<runtime::Channel<sip::ClientEvent>>();
        // The channel is closed before the client receives it; the tests here look at tables and
        // sessions and read no client events.
        sink->close();
        client = sip::build_sip_client(engine.runtime().executor(), account, sink, std::move(*transport));
        // The same shared client goes into the core's slot. Functions that receive the core and no
        // client, such as engine_poll_inbound, depend on this to reach the dialogs that add_dialog
        // writes.
        core.ua.with([&](auto& slot) { slot = client; });
    }

    // Writes a whole dialog under key, replacing one already there. A second call with the same
    // key is how tests play a re-INVITE or a state change, and it also drops fields set on the old
    // dialog by other means, such as answered_sdp.
    void add_dialog(std::string key, bool inbound, CallState state, std::string remote,
                    std::optional<std::string> display = std::nullopt, std::optional<std::string> sdp = std::nullopt) {
        sip::Dialog dialog;
        // The wire Call-ID differs from the table key on purpose of telling them apart: key "b"
        // gives "b-wire", so a test notices when one is returned in place of the other.
        dialog.call_id = key + "-wire";
        dialog.inbound = inbound;
        dialog.state = state;
        dialog.remote_uri = std::move(remote);
        dialog.remote_display_name = std::move(display);
        dialog.remote_sdp = std::move(sdp);
        client->dialogs.with([&](auto& d) { d.insert_or_assign(sip::CallKey(key), std::move(dialog)); });
    }

    // Call "c1" with a media session, held by the far end (PCMA, telephone-event 97 at
    // 192.0.2.5:40000), after one media refresh.
    std::shared_ptr<media::MediaSession> held_pcma_call() {
        // The session goes into the map before the refresh runs, under the same "c1" as the
        // dialog, because that key is what ties the two together. The returned pointer keeps the
        // session readable even after a test clears the map.
        auto session = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60);
        core.media_sessions.with([&](auto& m) { m["c1"] = session; });
        add_dialog("c1", true, CallState::active, "sip:1002@h", std::nullopt,
                   "v=0\r\no=x 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                   "m=audio 40000 RTP/AVP 8 97\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:97 telephone-event/8000\r\n"
                   "a=sendonly\r\n");
        refresh_call_media(core, *client);
        return session;
    }

    // Order matters here: core is a reference obtained from engine, so engine has to be declared,
    // and thus constructed, first. Destruction runs the other way, releasing the client member
    // before the engine goes.
    SoftphoneEngine engine{1};
    EngineCore& core = *engine.core();
    account::AccountConfig account;
    std::shared_ptr<sip::SipClient> client;
};

TEST_F(EngineDialogTest, SummaryIdsAndStoredSdp) {
    add_dialog("b", true, CallState::incoming, R"("Bob" <sip:bob@192.0.2.1;transport=udp>;tag=1)", "Bob", "v=0\r\n");
    add_dialog("a10", false, CallState::dialing, "sip:carol@h");
    add_dialog("a9", true, CallState::ended, "tel:+123;x=y");
    // Ids come back in text order, not in order of insertion or by number: "a10" precedes "a9"
    // because '1' sorts before '9'.
    EXPECT_EQ(collect_dialog_ids(*client), (std::vector<std::string>{"a10", "a9", "b"}));
    auto summary = call_dialog_snapshot(*client, "b");
    ASSERT_TRUE(summary);
    // The remote shown is the user part alone: the quoted name, the host, the URI parameter and
    // the tag are stripped from the stored header value, leaving "bob".
    EXPECT_EQ(summary->remote, "bob");
    EXPECT_EQ(summary->sip_call_id, "b-wire");
    EXPECT_EQ(summary->display_name, "Bob");
    // The security state matches the account's setting from SetUp, whereas active_encryption
    // describes the call itself, which has no media session here and so reports none.
    EXPECT_EQ(summary->media_security.state, account::MediaSecurityMode::sdes_srtp_optional);
    EXPECT_TRUE(summary->media_security.turn_relay_available);
    EXPECT_FALSE(summary->media_security.active_encryption);
    EXPECT_EQ(dialog_stored_sdp(*client, "b"), "v=0\r\n");
    // Two different causes give the same empty result: "a10" exists but has no SDP stored, while
    // "zz" is not in the table. Callers cannot tell them apart from this value.
    EXPECT_FALSE(dialog_stored_sdp(*client, "a10"));
    EXPECT_FALSE(call_dialog_snapshot(*client, "zz"));
    EXPECT_FALSE(dialog_stored_sdp(*client, "zz"));
}

TEST_F(EngineDialogTest, SyncFollowsInboundDialogsOnly) {
    add_dialog("ring", true, CallState::incoming, "sip:1002@h");
    add_dialog("gone", true, CallState::ended, "sip:1003@h");
    add_dialog("out", false, CallState::ringing, "sip:1004@h");
    add_dialog("early", true, CallState::dialing, "sip:1005@h");
    // Four dialogs yield two records. "out" is left out because it is outbound, and "early"
    // because it is inbound but still dialing; "gone" gets a record although it has already ended.
    sync_call_table(core, *client);
    const CallTable table = core.calls.copy();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("ring").state, CallState::incoming);
    EXPECT_EQ(table.at("ring").ringback, RingbackKind::localTone);
    EXPECT_EQ(table.at("ring").sipCallId, "ring-wire");
    EXPECT_EQ(table.at("ring").remote, "1002");
    EXPECT_EQ(table.at("gone").state, CallState::ended);
    // Zero marks a call that was not answered, which keeps a missed call distinguishable from a
    // completed one.
    EXPECT_EQ(table.at("gone").answeredAt, 0u);

    // Replaces the dialog under an existing key, so the second sync has to update the record it
    // made earlier. Once that record is ended, the id must also leave the list of ringing calls.
    add_dialog("ring", true, CallState::ended, "sip:1002@h");
    sync_call_table(core, *client);
    EXPECT_EQ(core.calls.copy().at("ring").state, CallState::ended);
    EXPECT_TRUE(collect_ringing_inbound_ids(core).empty());
}

TEST_F(EngineDialogTest, SnapshotWriterRefreshesRemoteDisplayNameAndCodec) {
    add_dialog("c1", true, CallState::incoming, "sip:1002@h", "Old");
    sync_call_table(core, *client);
    // The list holds wire Call-IDs, not table keys: "c1-wire" for the record stored under "c1".
    EXPECT_EQ(collect_ringing_inbound_ids(core), (std::vector<std::string>{"c1-wire"}));
    // The table's record has a codec the session never negotiated; the dialog's display
    // name is gone and its remote text is empty.
    core.calls.with([](CallTable& t) {
        t.at("c1").codec = "PCMA";
        t.at("c1").displayName = "Kept?";
    });
    // Overwrites the dialog so that it disagrees with the record. The writer must drop the display
    // name the dialog no longer has, yet keep the record's "1002" because an empty remote text
    // carries nothing to replace it with.
    add_dialog("c1", true, CallState::incoming, "", std::nullopt);
    auto session = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60);
    core.media_sessions.with([&](auto& m) { m["c1"] = session; });
    std::string json = serialize_call_snapshot(core);
    EXPECT_EQ(json.find("\"codec\""), std::string::npos) << json;
    EXPECT_EQ(json.find("displayName"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("remote": "1002")"), std::string::npos) << json;
    // The corrections are made in the snapshot that is written out; the stored record still says
    // "PCMA" afterwards, so serializing does not alter the table's codec.
    EXPECT_EQ(core.calls.copy().at("c1").codec, "PCMA");

    session->shared->negotiated_codec.with([](auto& c) { c = sdp::VoiceCodec::Opus; });
    // The codec comes from the session once its remote media is marked as applied. Before this,
    // the session existed in the map but the JSON had no codec at all.
    session->remote_media_applied.store(true);
    EXPECT_EQ(call_snapshot(core, "c1")->codec, "opus");
    // Telephone-event carries key presses, not voice, so a session that names it as its codec must
    // be reported as having none.
    session->shared->negotiated_codec.with([](auto& c) { c = sdp::VoiceCodec::TelephoneEvent; });
    EXPECT_FALSE(call_snapshot(core, "c1")->codec);
}

TEST_F(EngineDialogTest, AcceptedReferExpiresNeverAcceptedDoesNot) {
    const Instant now = runtime::MonotonicClock::now();
    client->pending_refers.with([&](auto& refers) {
        // The three entries separate the two conditions. "accepted" has reached its time exactly,
        // and equality counts as expired; "waiting" is 100 s past its time but was not accepted,
        // so it stays; "later" is accepted but has 1 s left.
        refers[sip::CallKey("accepted")] = sip::PendingRefer{now, std::nullopt, 7, false, true};
        refers[sip::CallKey("waiting")] = sip::PendingRefer{now - 100s, std::nullopt, 8, false, false};
        refers[sip::CallKey("later")] = sip::PendingRefer{now + 1s, std::nullopt, 9, false, true};
    });
    expire_accepted_refers(*client, now);
    // Two of the three remain. The one removed leaves a timed_out event under its own key, so an
    // expired transfer is reported and does not just vanish.
    EXPECT_EQ(client->pending_refers.copy().size(), 2u);
    const auto events = client->transfer_events.copy();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].call_key.text(), "accepted");
    EXPECT_EQ(events[0].outcome, sip::TransferOutcome::timed_out);
}

TEST_F(EngineDialogTest, MediaRefreshAppliesHoldCodecAndTelephoneEvents) {
    const auto session = held_pcma_call();
    EXPECT_TRUE(session->shared->remote_hold.load());
    EXPECT_TRUE(session->shared->reception.excuse_next_gap.load());
    EXPECT_TRUE(session->remote_media_applied.load());
    // The numbers follow from "m=audio 40000 RTP/AVP 8 97": 8 is the first format and maps to
    // PCMA, and 97 is taken from its rtpmap line, not assumed to be the customary 101.
    EXPECT_EQ(session->shared->audio_payload_type.load(), 8);
    EXPECT_EQ(session->shared->telephone_event_payload_type.load(), 97);
    EXPECT_EQ(live_codec_name(*session), "PCMA");
    // No a=rtcp and no shared rtcp-mux: RTCP goes to the port above the RTP port.
    const auto rtcp = session->shared->peer_filter.with(media::rtcp_destination);
    EXPECT_EQ(rtcp, asio::ip::udp::endpoint(asio::ip::make_address("192.0.2.5"), 40001));
}

// The far end's SDP is read once per text: a re-INVITE that resumes the call from another
// address with another codec must still reach the session, and a call whose session has
// gone leaves nothing of its reading behind.
TEST_F(EngineDialogTest, MediaRefreshFollowsANewRemoteSdpAndForgetsEndedCalls) {
    const auto session = held_pcma_call();
    // Confirms the starting point. Without it, the later check that the hold is gone would also
    // pass if the first SDP had not been applied.
    ASSERT_TRUE(session->shared->remote_hold.load());

    // Changes the address, port, codec, event format and direction together under the same key. A
    // refresh that kept its earlier reading of "c1" would leave the old values and fail the checks
    // below.
    add_dialog("c1", true, CallState::active, "sip:1002@h", std::nullopt,
               "v=0\r\no=x 1 2 IN IP4 198.51.100.9\r\ns=-\r\nc=IN IP4 198.51.100.9\r\nt=0 0\r\n"
               "m=audio 41000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
               "a=sendrecv\r\n");
    refresh_call_media(core, *client);
    EXPECT_FALSE(session->shared->remote_hold.load());
    EXPECT_EQ(session->shared->audio_payload_type.load(), 0);
    EXPECT_EQ(session->shared->telephone_event_payload_type.load(), 101);
    EXPECT_EQ(live_codec_name(*session), "PCMU");
    const auto peer = session->shared->peer_filter.with([](const auto& filter) { return filter.negotiated_peer; });
    EXPECT_EQ(peer, asio::ip::udp::endpoint(asio::ip::make_address("198.51.100.9"), 41000));

    // Removes the session but leaves the dialog in place, so the stored reading must be dropped
    // because its session is gone, even though the dialog still has an SDP.
    core.media_sessions.with([](auto& m) { m.clear(); });
    refresh_call_media(core, *client);
    EXPECT_TRUE(core.remote_sdp_readings.copy().empty());
}

// When the stored far-end SDP is an offer we answered, the formats in force are our
// answer's (RFC 3264): the offer's first payload type and first telephone-event are what
// the far end could take, not what both sides agreed on. Where to send is still the
// offer's.
TEST_F(EngineDialogTest, MediaRefreshOfAnAnsweredOfferAppliesTheAnswersFormats) {
    auto session = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60);
    core.media_sessions.with([&](auto& m) { m["c1"] = session; });
    add_dialog("c1", true, CallState::active, "sip:1002@h", std::nullopt,
               "v=0\r\no=x 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
               "m=audio 40000 RTP/AVP 96 0 99 101\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n"
               "a=rtpmap:99 telephone-event/48000\r\na=rtpmap:101 telephone-event/8000\r\n");
    const std::string answer = "v=0\r\no=alice 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                               "a=rtpmap:101 telephone-event/8000\r\n";
    // Set after add_dialog, which replaces the whole dialog and would wipe it. With an answer
    // stored, the formats are read from it: 0 and not the offer's leading 96, then 101 and not the
    // offer's earlier 99.
    client->dialogs.with([&](auto& d) { d.at(sip::CallKey("c1")).answered_sdp = answer; });
    refresh_call_media(core, *client);
    EXPECT_EQ(session->shared->audio_payload_type.load(), 0);
    EXPECT_EQ(live_codec_name(*session), "PCMU");
    EXPECT_EQ(session->shared->telephone_event_payload_type.load(), 101);
    const auto peer = session->shared->peer_filter.with([](const auto& filter) { return filter.negotiated_peer; });
    EXPECT_EQ(peer, asio::ip::udp::endpoint(asio::ip::make_address("192.0.2.5"), 40000));

    // Once the far end answers an offer of ours, its answer is what holds.
    client->dialogs.with([&](auto& d) {
        auto& dialog = d.at(sip::CallKey("c1"));
        // Clearing the stored answer is what makes the remote SDP the source of formats again. The
        // expected result moves from 0 and 101 to 8 and 97.
        dialog.answered_sdp.reset();
        dialog.remote_sdp = "v=0\r\no=x 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 8 97\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:97 telephone-event/8000\r\n";
    });
    refresh_call_media(core, *client);
    EXPECT_EQ(session->shared->audio_payload_type.load(), 8);
    EXPECT_EQ(live_codec_name(*session), "PCMA");
    EXPECT_EQ(session->shared->telephone_event_payload_type.load(), 97);
}

// An SRTP call's far-end key, as its SDP names it: the same key again (its hold, its
// resume) keeps every counter; a new key in its own re-INVITE gives new receive contexts
// and keeps ours sending on.
TEST_F(EngineDialogTest, MediaRefreshFollowsTheFarEndsKeyOnlyWhenItChanges) {
    // Builds SDPs that differ in key and direction alone; even the o= line stays the same. What
    // the refresh does differently between two of them can therefore be put down to those two
    // values.
    const auto far_sdp = [](const std::string& key, const std::string& direction) {
        return "v=0\r\no=x 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
               "m=audio 40000 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
               "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\na=" + direction + "\r\n";
    };
    const std::string first_key = "ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGC";
    const std::string new_key = "ycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm";
    auto session = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60);
    core.media_sessions.with([&](auto& m) { m["c1"] = session; });
    account::SrtpKeyingMaterial ours;
    // AES_CM_128_HMAC_SHA1_80 takes a 128-bit master key and a 112-bit master salt, hence 16 and
    // 14 bytes.
    ours.master_key.assign(16, 0x11);
    ours.master_salt.assign(14, 0x22);
    // refresh_call_media takes no keys as arguments, so our own keying is placed in the session's
    // local description, where it belongs to the call.
    session->local_offer.with([&](sdp::LocalDescription& d) { d.sdes_keying = ours; });
    // The starting contexts are built from the far key as the SDP negotiator reads it, so they
    // match what a refresh reads from the same crypto line.
    const auto far = sdp::negotiate_sdes_crypto(far_sdp(first_key, "sendrecv"));
    ASSERT_TRUE(far && far->srtp);
    ASSERT_TRUE(media::build_srtp_contexts(session->shared->srtp, ours, *far->srtp));
    // Counters well into the call.
    session->shared->srtp.with_contexts([](media::SrtpContextSet& set) {
        // Nonzero counters make a rebuild visible. A context built anew starts at 0, so with
        // untouched counters a needless rebuild from the same key would compare equal and go
        // unnoticed.
        set.rtp_send.packet_counter = 7;
        set.rtp_receive.packet_counter = 5;
        return 0;
    });
    const auto before = session->shared->srtp.copy();

    // Plays a hold and then a resume. The direction changes the text each time, so the SDP counts
    // as new, but the key in it does not change and the whole context set must equal the copy
    // taken before.
    for (const char* direction : {"sendonly", "sendrecv"}) {
        add_dialog("c1", true, CallState::active, "sip:1002@h", std::nullopt, far_sdp(first_key, direction));
        refresh_call_media(core, *client);
        EXPECT_EQ(session->shared->srtp.copy(), before) << direction;
    }

    add_dialog("c1", true, CallState::active, "sip:1002@h", std::nullopt, far_sdp(new_key, "sendrecv"));
    refresh_call_media(core, *client);
    const auto after = session->shared->srtp.copy();
    ASSERT_TRUE(after);
    // Our key has not changed, so the send contexts must continue from where they were. Restarting
    // them would use packet indexes a second time under one key, and AES counter mode would then
    // repeat its keystream.
    EXPECT_EQ(after->rtp_send, before->rtp_send);
    EXPECT_EQ(after->rtcp_send, before->rtcp_send);
    // The receive side is replaced for RTP and RTCP alike, since both derive their keys from the
    // far end's master key. The RTP counter falls from 5 to 0 because packets under the new key
    // start a new count.
    EXPECT_NE(after->rtp_receive.cipher_key, before->rtp_receive.cipher_key);
    EXPECT_EQ(after->rtp_receive.packet_counter, 0u);
    EXPECT_NE(after->rtcp_receive.auth_key, before->rtcp_receive.auth_key);
}

// The telephone-event format the far end's answer puts in force, and its clock: the one
// at the audio's clock when it lists one, else the first; none when it lists none.
TEST_F(EngineDialogTest, MediaRefreshPutsTheAnsweredTelephoneEventFormatInForce) {
    // The formats text is spliced in right after "RTP/AVP ", so it holds the payload list and the
    // rtpmap lines that follow. It ends without a line break because the loop adds the last one.
    struct Case {
        const char* what;
        std::string formats;
        std::uint8_t payload_type;
        std::uint32_t clock;
    };
    // In "Opus with both", 101 comes first but runs at 8000, so 100 wins by matching the audio's
    // 48000. In the last case the payload type still reads 101 though the SDP lists no such
    // format; the clock of 0 is what says that no events are in force.
    const Case cases[] = {
        {"Opus with events at 48000", "96 100\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:100 telephone-event/48000", 100,
         48000},
        {"Opus with events at 8000 only", "96 101\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:101 telephone-event/8000",
         101, 8000},
        {"Opus with both", "96 101 100\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n"
                           "a=rtpmap:100 telephone-event/48000",
         100, 48000},
        {"no telephone-event", "0\r\na=rtpmap:0 PCMU/8000", 101, 0},
    };
    for (const Case& c : cases) {
        // A new session replaces the last one under "c1", so a payload type or clock left by the
        // previous case cannot satisfy this one.
        auto session = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60);
        core.media_sessions.with([&](auto& m) { m["c1"] = session; });
        add_dialog("c1", false, CallState::active, "sip:1002@h", std::nullopt,
                   "v=0\r\no=x 1 1 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                   "m=audio 40000 RTP/AVP " + c.formats + "\r\n");
        refresh_call_media(core, *client);
        EXPECT_EQ(session->shared->telephone_event_payload_type.load(), c.payload_type) << c.what;
        EXPECT_EQ(session->shared->telephone_event_clock_rate.load(), c.clock) << c.what;
    }
}

// Where RTCP is sent, given the RTP address, the far end's SDP attributes and whether we agreed to
// rtcp-mux. An empty result means that RTCP shares the RTP path and needs no endpoint of its own.
TEST(RemoteRtcpEndpoint, Table) {
    const asio::ip::udp::endpoint rtp(asio::ip::make_address("192.0.2.5"), 40000);
    struct Case {
        const char* what;
        std::optional<std::uint16_t> port;
        std::optional<std::string> address;
        bool remote_mux;
        bool local_mux;
        std::optional<std::string> expected;  // "ip:port", none when RTCP goes with RTP
    };
    // Mux takes effect when both sides state it, and then wins even over an explicit port of
    // 50000. Otherwise the a=rtcp port is used, or the RTP port plus one. A host name cannot be
    // read as an IP address, so that case keeps port 50000 but falls back to the RTP address.
    const Case cases[] = {
        {"nothing said: the next port", std::nullopt, std::nullopt, false, false, "192.0.2.5:40001"},
        {"a=rtcp port", 50000, std::nullopt, false, false, "192.0.2.5:50000"},
        {"a=rtcp on the RTP port", 40000, std::nullopt, false, false, "192.0.2.5:40000"},
        {"a=rtcp with an address", 50000, "198.51.100.7", false, false, "198.51.100.7:50000"},
        {"a=rtcp with an unreadable address", 50000, "host.example", false, false, "192.0.2.5:50000"},
        {"rtcp-mux offered by them only", std::nullopt, std::nullopt, true, false, "192.0.2.5:40001"},
        {"rtcp-mux said by us only", std::nullopt, std::nullopt, false, true, "192.0.2.5:40001"},
        {"rtcp-mux on both sides", 50000, std::nullopt, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        sdp::NegotiatedMedia negotiated;
        negotiated.remote_rtcp_port = c.port;
        negotiated.remote_rtcp_address = c.address;
        negotiated.rtcp_mux = c.remote_mux;
        const auto endpoint = remote_rtcp_endpoint(negotiated, rtp, c.local_mux);
        std::optional<std::string> text;
        // An empty endpoint leaves text empty too, so the mux case compares two empty optionals.
        if (endpoint) text = endpoint->address().to_string() + ":" + std::to_string(endpoint->port());
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST_F(EngineDialogTest, PollWithoutMessageStillTearsDownAnEndedCallWithMedia) {
    // Its BYE was read by another reader of the transport: the call is Ended, its media
    // still in the map.
    add_dialog("c1", true, CallState::ended, "sip:1002@h");
    test::put_ended_call_with_media(core, "c1", engine.runtime().executor());
    // A budget of 0 ns leaves no time to wait for a message. The poll must succeed with an empty
    // result and still do its cleanup, which shows that teardown does not hang on a message
    // arriving.
    auto polled = engine.run(engine_poll_inbound(engine.core(), 0ns));
    ASSERT_TRUE(polled) << polled.error().text();
    EXPECT_FALSE(*polled);
    EXPECT_TRUE(core.media_sessions.copy().empty());
    const auto history = core.history.copy();
    ASSERT_EQ(history.entries.size(), 1u);
    EXPECT_EQ(history.entries.front().outcome, account::HistoryOutcome::completed);

    // Without an ended call the no-message poll leaves a live session alone.
    core.calls.with([](CallTable& t) {
        // "c2" is put in the table and the media map without a dialog. The poll must not take the
        // lack of a dialog or of a message as a reason to end it.
        CallSnapshot call = new_call_snapshot("c2", "1003", CallDirection::outbound, 100);
        call.state = CallState::active;
        call_table_insert(t, "c2", call);
    });
    core.media_sessions.with(
        [&](auto& m) { m["c2"] = std::make_shared<media::MediaSession>(engine.runtime().executor(), 60); });
    ASSERT_TRUE(engine.run(engine_poll_inbound(engine.core(), 0ns)));
    EXPECT_EQ(core.media_sessions.copy().size(), 1u);
}

TEST_F(EngineDialogTest, PollsRemoveEndedDialogsByTimeWhateverTheUserDoes) {
    // The clock is declared before the object that installs it, so it outlives the installation
    // and the previous clock is back in place before this one is destroyed.
    runtime::ManualClock clock;
    runtime::ScopedClock installed{clock};
    // Calls nobody answers, each cancelled by its caller: none stays once the poll has
    // entered it as a missed call. More calls than the history keeps, so its evictions are
    // crossed too; a run of 2 000 holds the same bound, at minutes per run under TSan.
    std::size_t largest = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string id = "in" + std::to_string(i);
        add_dialog(id, true, CallState::ended, "sip:1002@h");
        ASSERT_TRUE(engine.run(engine_poll_inbound(engine.core(), 0ns)));
        // Measured after the poll, so it catches dialogs that pile up. If ended calls stayed, the
        // size would grow towards 500 as the rounds go by.
        largest = std::max(largest, client->dialogs.copy().size());
        // Checked in the first round, while the history holds a single entry. It shows that the
        // missed call was recorded and not lost when its dialog was removed.
        if (i == 0) {
            const auto history = core.history.copy();
            ASSERT_EQ(history.entries.size(), 1u) << "entered before it left";
            EXPECT_EQ(history.entries.front().outcome, account::HistoryOutcome::missed);
        }
        clock.advance(1s);
    }
    EXPECT_LE(largest, 1u);

    // Our own ended call stays for the far end's late or repeated 2xx, then goes.
    add_dialog("out", false, CallState::ended, "sip:1003@h");
    ASSERT_TRUE(engine.run(engine_poll_inbound(engine.core(), 0ns)));
    // Unlike the cancelled inbound calls, an outbound dialog survives its first poll. It is still
    // there 31 s later and gone after one more second, so the limit lies above 31 s and no higher
    // than 32 s.
    clock.advance(31s);
    ASSERT_TRUE(engine.run(engine_poll_inbound(engine.core(), 0ns)));
    EXPECT_TRUE(sip::clone_dialog(*client, sip::CallKey("out")));
    clock.advance(1s);
    ASSERT_TRUE(engine.run(engine_poll_inbound(engine.core(), 0ns)));
    EXPECT_FALSE(sip::clone_dialog(*client, sip::CallKey("out")));
}

// The far end holds us when the first audio section is sendonly or inactive. A recvonly far end
// still takes our audio and does not count as holding.
TEST(RemoteHold, DirectionRules) {
    struct Case {
        const char* sdp;
        bool held;
    };
    // A session-level direction applies unless the audio section has its own, so sendrecv there
    // overrides an earlier sendonly. Port 0 marks a refused stream, which cannot be held, and
    // directions in a video section or a second audio section have no effect.
    const Case cases[] = {
        {"v=0\r\nm=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", true},
        {"v=0\r\nm=audio 4000 RTP/AVP 0\r\na=inactive\r\n", true},
        {"v=0\r\nm=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", false},
        {"v=0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", true},
        {"v=0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", false},
        {"v=0\r\nm=audio 0 RTP/AVP 0\r\na=sendonly\r\n", false},
        {"v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\r\n", false},
        {"v=0\r\nm=video 4000 RTP/AVP 96\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_sdp_holds(c.sdp), c.held) << c.sdp;
}

}  // namespace
}  // namespace vyn::engine
