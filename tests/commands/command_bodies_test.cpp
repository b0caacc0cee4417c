// The replies and texts of the command bodies on a real engine that talks to no peer,
// with an injected clock and the fake audio backend.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/engine/records/call_table.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/host_state/notify_labels.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Part of an answer that is compared byte for byte, so a new wording in the engine has to be
// repeated here.
constexpr std::string_view kCleartextReason =
    "softphone media path cleartext until SRTP keys install; KTR-0020 platform path closed";

class CommandBodies : public ::testing::Test {
  protected:
    // The order of these members counts. The manual clock is installed before the harness builds
    // its engine, and it is taken out only after the harness is gone, because members are
    // destroyed in reverse. Declared after the harness, the clock would miss the engine's
    // construction.
    runtime::ManualClock clock;
    runtime::ScopedClock installed{clock};
    CommandHarness harness{production_wiring()};
};

struct TextCase {
    std::string name;
    Json args;
    std::string reply;  // the text the body answers (a JSON string's content)
};

// The replies are compared as text and not as parsed JSON, so blanks and member order count: the
// history is indented by two spaces and the other reports are compact. The cases share one engine,
// so a report that changed the state could break a later one. The directory answer gives the query
// back as sent, blanks included.
TEST_F(CommandBodies, ReportsOfAFreshEngine) {
    const std::vector<TextCase> cases = {
        {"softphone_history", Json::object(), "{\n  \"entries\": [],\n  \"maxEntries\": 200\n}"},
        {"softphone_network_recovery", Json::object(), "[]"},
        {"softphone_voicemail", Json::object(), R"({"id":"","extension":"","unread":0,"messages":[]})"},
        {"softphone_media_security_label", Json::object(), "cleartext-rtp"},
        {"softphone_media_security_report", Json::object(),
         R"({"state":"cleartext_only","turn_relay_available":false,"active_encryption":false,"reason":")" +
             std::string(kCleartextReason) + R"("})"},
        {"softphone_srtp_report", Json::object(),
         R"({"mediaSecurity":"cleartext_only","preferredSuite":"AES_CM_128_HMAC_SHA1_80","advertiseCrypto":false,)"
         R"("mayShowEncrypted":false,"activeEncryption":false,"note":"cleartext policy: suite types only; RTP is cleartext until keys install"})"},
        {"softphone_qos_report", Json{{"callId", "nope"}}, "null"},
        {"softphone_call_live_stats", Json{{"callId", "nope"}}, "null"},
        {"softphone_ringback_evidence", Json{{"callId", "nope"}}, R"({"callId":"nope","evidence":null})"},
        {"softphone_incoming_ids", Json::object(), "[]"},
        {"softphone_call_control", Json::object(), "[]"},
        {"softphone_ice_path", Json::object(),
         R"({"state":"idle","selected":null,"candidates":[],"force_relay":false,"gather_ms":0,"note":"no gather yet"})"},
        {"softphone_keepalive_report", Json::object(),
         R"({"method":"register_refresh","expiresSecs":600,"refreshSecs":300,"secsUntilRefresh":null,"refreshCount":0,)"
         R"("keepaliveCount":0,"consecutiveFailures":0,"lastAction":"none","registered":false})"},
        {"softphone_registration_status", Json::object(),
         R"({"state":"idle","lastStatusCode":null,"terminal":false,"stale":true,"hasLiveUa":false,)"
         R"("consecutiveFailures":0,"expiresSecs":600,"secsUntilRefresh":null})"},
        {"softphone_search_directory", Json{{"requestJson", R"({"query":"  ALI ","tenantId":"t","limit":5})"}},
         R"({"query":"  ALI ","entries":[],"truncated":false,"tookMs":0})"},
    };
    for (const auto& c : cases) {
        // Ordered(c.reply) is a JSON string holding the text; the text is not parsed. A body that
        // answered an object with the same members would fail here.
        EXPECT_EQ(value_of(harness.call(c.name, c.args)), Ordered(c.reply)) << c.name;
    }
}

// The cases run in order on one engine. The first softphone_note_inbound creates n1, and only
// because of that is the second refused as a duplicate. The two softphone_install_srtp cases show
// that the material is parsed before the session is looked up: the call has no session in either,
// but the incomplete material is reported first. 201 is the first gain above the limit of 200.
TEST_F(CommandBodies, ErrorTextsOfAFreshEngine) {
    const std::vector<TextCase> cases = {
        {"softphone_voicemail_playback", Json{{"messageId", "m1"}}, "no voicemail box"},
        {"softphone_install_srtp", Json{{"callId", "c"}, {"materialJson", "{}"}}, "missing field `suite` at line 1 column 2"},
        {"softphone_install_srtp",
         Json{{"callId", "c"},
              {"materialJson", R"({"suite":"AES_CM128_HMAC_SHA1_80","master_key":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],)"
                               R"("master_salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]})"}},
         "no media session"},
        {"softphone_set_mic_gain", Json{{"percent", 201}}, "microphone gain 201% is above the maximum of 200%"},
        {"softphone_search_directory", Json{{"requestJson", "{}"}}, "missing field `query` at line 1 column 2"},
        {"softphone_record_history", Json{{"entryJson", ""}}, "EOF while parsing a value at line 1 column 0"},
        {"softphone_reject", Json{{"callId", "c9"}, {"status", 200}}, "invalid decline status 200"},
        {"softphone_note_inbound", Json{{"callId", "n1"}, {"remote", "sip:a@b"}}, ""},
        {"softphone_note_inbound", Json{{"callId", "n1"}, {"remote", "sip:a@b"}}, "call already exists: n1"},
        {"softphone_register", Json::object(), "not configured"},
    };
    for (const auto& c : cases) {
        auto reply = harness.call(c.name, c.args);
        // A case with an empty reply is a step that must succeed and prepares a later one. The
        // error text streamed here is only evaluated when the check fails.
        if (c.reply.empty()) {
            EXPECT_TRUE(reply.has_value()) << c.name << ": " << error_of(reply);
        } else {
            EXPECT_EQ(error_of(reply), c.reply) << c.name;
        }
    }
    // A refused status changes nothing: the call is not noted as handled.
    EXPECT_TRUE(handled_calls_copy(*harness.inbound).empty());
}

// A call without a session is not an error for this command: it answers counters at zero and an
// audio status that says the streams are not active.
TEST_F(CommandBodies, MediaStatsOfACallWithoutSessionCarryTheAudioStatusInKeyOrder) {
    auto reply = value_of(harness.call("softphone_media_stats", Json{{"callId", "nope"}}));
    // Reading a non-string as a string would throw, so the test stops here if the reply has
    // another type.
    ASSERT_TRUE(reply.is_string());
    const std::string text = reply.get<std::string>();
    const auto stats = Json::parse(text);
    EXPECT_EQ(stats["audio_active"], false);
    EXPECT_EQ(stats["audio_error"], "native audio streams are not active");
    // Json keeps its object keys sorted, so parsing and dumping the text gives its sorted, compact
    // form. The two texts are equal only if the body wrote it that way already.
    EXPECT_EQ(text, stats.dump());  // members in ascending key order
    EXPECT_EQ(stats["packets_received"], 0);
}

// These two commands answer JSON objects, while softphone_media_stats answers a string that
// contains JSON. That is why the replies are dumped here instead of being read as a string.
TEST_F(CommandBodies, AudioStatusAndTimingAnswerObjectsInKeyOrder) {
    EXPECT_EQ(value_of(harness.call("softphone_audio_status", Json{{"callId", "c1"}})).dump(),
              R"({"active":false,"callId":"c1","error":"native audio streams are not active"})");
    auto timing = value_of(harness.call("softphone_audio_timing", Json{{"callId", "c1"}}));
    EXPECT_EQ(timing["callId"], "c1");
    // Without audio streams `capture` is null, but the key is still there, and `media` remains an
    // object even for an unknown call.
    EXPECT_TRUE(timing["capture"].is_null());
    EXPECT_TRUE(timing["media"].is_object());
    // The same round trip as for the media stats: the reply keeps the order the body gave it, the
    // parsed copy is sorted, and equal dumps mean the order was ascending.
    EXPECT_EQ(timing.dump(), Json::parse(timing.dump()).dump());
}

// The steps depend on each other: the log read near the end must still hold the line of the gain
// change to 40%, made before verbose logging was switched off.
TEST_F(CommandBodies, LevelsGainAndVerboseSwitch) {
    EXPECT_EQ(value_of(harness.call("softphone_call_audio_levels", Json{{"callId", "c"}})), Ordered(nullptr));
    {
        // Levels are read without the engine mutex: an engine operation in progress
        // (held here, on the calling thread) does not hold them up.
        auto engine = lock_engine(*harness.state);
        // Stops the test if the lock could not be taken, because the next call proves something
        // only while the mutex is held.
        ASSERT_TRUE(engine);
        EXPECT_EQ(value_of(harness.call("softphone_call_audio_levels", Json{{"callId", "c"}})), Ordered(nullptr));
    }
    EXPECT_EQ(value_of(harness.call("softphone_set_mic_gain", Json{{"percent", 40}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("softphone_mic_gain")), Ordered(40));
    // Zero is a valid gain, the lower end of the range whose upper end is 200.
    EXPECT_EQ(value_of(harness.call("softphone_set_mic_gain", Json{{"percent", 0}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("softphone_set_verbose_logging", Json{{"enabled", false}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("softphone_verbose_logging")), Ordered(false));
    // Switching verbose logging off does not empty the log, and the switch itself is logged.
    const auto log = value_of(harness.call("softphone_verbose_log")).get<std::string>();
    EXPECT_NE(log.find("verbose logging disabled"), std::string::npos);
    EXPECT_NE(log.find("microphone gain set to 40%"), std::string::npos);
    EXPECT_EQ(value_of(harness.call("softphone_may_show_encrypted")), Ordered(false));
}

// The new entry is answered at once as a string of JSON. The call has not been answered, so
// answeredAt is 0, while startedAt comes from the manual clock and is therefore a fixed number.
TEST_F(CommandBodies, NotedInboundCallIsListedByCallControl) {
    auto noted = value_of(harness.call("softphone_note_inbound", Json{{"callId", "n1"}, {"remote", "sip:ann@x"}}));
    const auto entry = Json::parse(noted.get<std::string>());
    EXPECT_EQ(entry["sipCallId"], "");
    EXPECT_EQ(entry["state"], "incoming");
    EXPECT_EQ(entry["ringback"], "localTone");
    EXPECT_EQ(entry["direction"], "inbound");
    EXPECT_EQ(entry["answeredAt"], 0);
    EXPECT_EQ(entry["startedAt"], 1'700'000'000);
    // An unknown codec is left out of the entry; it is not written as null.
    EXPECT_FALSE(entry.contains("codec"));
    // No line break and no blank after a colon: the entry is written in compact form.
    EXPECT_EQ(noted.get<std::string>().find('\n'), std::string::npos);
    EXPECT_EQ(noted.get<std::string>().find("\": "), std::string::npos);
    const auto listed = Json::parse(value_of(harness.call("softphone_call_control")).get<std::string>());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["callId"], "n1");
}

// The entry names its SIP call id in snake case, and the history gives it back as sipCallId. A
// startedAt of -1 is accepted, and a displayName that was not sent comes back as null.
TEST_F(CommandBodies, HistoryAndVoicemailRoundTrip) {
    const std::string entry =
        R"({"id":"h1","remote":"sip:b@x","direction":"inbound","outcome":"missed","startedAt":-1,"durationSecs":0,"sip_call_id":"abc","codec":"x"})";
    EXPECT_EQ(value_of(harness.call("softphone_record_history", Json{{"entryJson", entry}})), Ordered(nullptr));
    const auto history = Json::parse(value_of(harness.call("softphone_history")).get<std::string>());
    ASSERT_EQ(history["entries"].size(), 1u);
    EXPECT_EQ(history["entries"][0]["sipCallId"], "abc");
    EXPECT_TRUE(history["entries"][0]["displayName"].is_null());
    // The direction is matched with its case, so "Inbound" is refused where "inbound" was
    // accepted. Only the first 25 characters are compared, exactly the length of the expected
    // text, so the rest of the message is not pinned.
    EXPECT_EQ(error_of(harness.call("softphone_record_history",
                                    Json{{"entryJson", R"({"id":"h2","remote":"r","direction":"Inbound","outcome":"missed","startedAt":1,"durationSecs":0})"}}))
                  .substr(0, 25),
              "unknown variant, expected");

    // Loading an empty list still creates a voicemail box, with a default id and an unknown
    // extension. Before any load, playback answers that there is no box at all.
    EXPECT_EQ(value_of(harness.call("softphone_load_voicemail", Json{{"messagesJson", "[]"}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("softphone_voicemail")),
              Ordered(R"({"id":"default","extension":"unknown","unread":0,"messages":[]})"));
    // Of the two messages only m1 has a playback url. Together with m3, which is not in the list,
    // they cover the three answers of the playback command: the url, a message without one, and an
    // unknown message.
    const std::string messages =
        R"([{"id":"m1","caller":"c","durationSecs":3,"leftAt":100,"state":"new","boxId":"b","playbackUrl":"https://x/1"},)"
        R"({"id":"m2","caller":"c","durationSecs":3,"leftAt":300,"state":"heard","boxId":"b"}])";
    EXPECT_EQ(value_of(harness.call("softphone_load_voicemail", Json{{"messagesJson", messages}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("softphone_voicemail_playback", Json{{"messageId", "m1"}})), Ordered("https://x/1"));
    EXPECT_EQ(error_of(harness.call("softphone_voicemail_playback", Json{{"messageId", "m2"}})), "message has no playback url");
    EXPECT_EQ(error_of(harness.call("softphone_voicemail_playback", Json{{"messageId", "m3"}})), "message not found: m3");
}

// The label steps build on one another, so their order counts. The flag set by set_call_busy is
// read from the harness's update state, because the command itself answers only null.
TEST_F(CommandBodies, InlineDesktopCommands) {
    EXPECT_EQ(value_of(harness.call("secure_session_available")), Ordered(true));
    EXPECT_EQ(value_of(harness.call("set_call_busy", Json{{"busy", true}})), Ordered(nullptr));
    EXPECT_TRUE(harness.update->call_busy.load());

    EXPECT_EQ(value_of(harness.call("set_notification_labels", Json{{"labels", Json{{"answer", "Take"}}}})), Ordered(nullptr));
    NotifyLabels expected;
    expected.answer = "Take";
    EXPECT_EQ(current_notify_labels(), expected);
    // Labels may also come as an array, read by position: the first is the incoming title, the
    // second the unknown caller. A call replaces the whole set and does not merge into it, so
    // "Take" from the call before is gone and `answer` has its default again.
    EXPECT_EQ(value_of(harness.call("set_notification_labels", Json{{"labels", Json::array({"A", "B"})}})), Ordered(nullptr));
    expected = NotifyLabels{};
    expected.incoming_title = "A";
    expected.unknown_caller = "B";
    EXPECT_EQ(current_notify_labels(), expected);
    // Six labels are too many, and a number is no label. Both calls are refused, and the check
    // after them shows that a refused call leaves the earlier labels in place.
    EXPECT_FALSE(harness.call("set_notification_labels", Json{{"labels", Json::array({"1", "2", "3", "4", "5", "6"})}}));
    EXPECT_FALSE(harness.call("set_notification_labels", Json{{"labels", Json{{"answer", 3}}}}));
    EXPECT_EQ(current_notify_labels(), expected);
    // An empty object gives the defaults for all labels. It also puts back what this test changed,
    // since current_notify_labels() is read without the harness.
    EXPECT_EQ(value_of(harness.call("set_notification_labels", Json{{"labels", Json::object()}})), Ordered(nullptr));
    EXPECT_EQ(current_notify_labels(), NotifyLabels{});
}

// A line break in the target could begin a new header line in a SIP message, so the dial is
// refused. By then the audio warm-up has already started, so the refusal has to cancel it; the
// recorded operations show the start, the ring watch and the cancel in that order.
TEST_F(CommandBodies, ADialTargetWithALineBreakIsRefusedAndTheDialEndsItsWarmUp) {
    EXPECT_EQ(error_of(harness.call("softphone_dial", Json{{"target", "1001\r\nX-A: 1"}})), "invalid target");
    EXPECT_EQ(harness.backend->operations(),
              (std::vector<std::string>{"start_audio_warm_up", "start_ring_watch", "cancel_audio_warm_up"}));
    for (const auto& call : harness.backend->calls()) {
        // The warm-up starts and ends under the engine mutex, as the dial's steps say.
        EXPECT_EQ(call.held_locks, (std::vector<std::string>{"automatic_update_lock", "EngineState"})) << call.operation;
    }
}

// The answer itself is dropped, as this test makes no claim about it. What counts is that the
// warm-up is cancelled even though the call is unknown and no warm-up was started here.
TEST_F(CommandBodies, HangUpOfAnUnknownCallStillReleasesAndEndsTheWarmUp) {
    (void)harness.call("softphone_hangup", Json{{"callId", "ghost"}});
    EXPECT_EQ(harness.backend->operations(), (std::vector<std::string>{"cancel_audio_warm_up"}));
}

// A call with a media session that has not seen its peer yet.
class InCallCommands : public CommandBodies {
  protected:
    // The call and its session go into two separate maps under the same id, and the commands need
    // both: mute, for instance, marks the call in the table and flips the flag in the session. The
    // session is fresh, so it has sent no packet.
    void SetUp() override {
        harness.state->core->calls.with([](engine::CallTable& table) {
            auto call = engine::new_call_snapshot("c1", "sip:bob@127.0.0.1", engine::CallDirection::outbound, 1);
            call.state = sip::CallState::active;
            engine::call_table_insert(table, "c1", std::move(call));
        });
        harness.state->core->media_sessions.with(
            [&](engine::MediaSessionMap& map) { map.insert_or_assign("c1", session); });
    }
    // The session's strand belongs to `io`, which goes before the harness that holds the map.
    void TearDown() override {
        // The members of this class are destroyed before the base's harness. With the map's
        // reference gone, the session can end together with `session`, which is declared after
        // `io` and so is destroyed before it.
        harness.state->core->media_sessions.with([](engine::MediaSessionMap& map) { map.erase("c1"); });
    }
    // Returns the codes of the waiting digits and empties the queue, so each check sees only what
    // was queued since the last one.
    std::vector<std::uint8_t> queued() {
        return session->shared->dtmf_send_queue.with([](std::deque<media::DtmfEvent>& queue) {
            std::vector<std::uint8_t> codes;
            for (const auto& event : queue) codes.push_back(event.event);
            queue.clear();
            return codes;
        });
    }
    bool call_muted() {
        return harness.state->core->calls.with([](engine::CallTable& table) { return table.at("c1").muted; });
    }

    // Gives the session its executor and is not run by these tests. It must stay above `session`,
    // which is built from it.
    asio::io_context io;
    std::shared_ptr<media::MediaSession> session = std::make_shared<media::MediaSession>(io.get_executor(), 60);
};

// The values traced: the first true raises the session's generation to 1, the second true leaves
// it there, and false raises it to 2. The reply is null each time, even for a call that does not
// exist.
TEST_F(InCallCommands, MuteFlipsTheSessionOnceAndMarksTheCallAndAnUnknownCallIsNoError) {
    for (const bool muted : {true, true, false}) {
        EXPECT_EQ(value_of(harness.call("softphone_mute", Json{{"callId", "c1"}, {"muted", muted}})), Ordered(nullptr));
        EXPECT_EQ(session->shared->muted.load(), muted);
        EXPECT_EQ(call_muted(), muted);
    }
    // Two changes, not three: the repeated value changes nothing in the session.
    EXPECT_EQ(session->shared->capture_generation.load(), 2u);
    EXPECT_EQ(value_of(harness.call("softphone_mute", Json{{"callId", "nope"}, {"muted", true}})), Ordered(nullptr));
}

TEST_F(InCallCommands, LevelsAnswerTheLastSecondsFourQuarterPairsSilencedByMuteAndPause) {
    using namespace std::chrono_literals;
    // One update in each quarter second, you rising and them falling, then the quarter in progress.
    const float local[] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float remote[] = {1.0f, 0.9f, 0.8f, 0.7f};
    // Updates fall at 0, 250, 500 and 750 ms, and each pass ends by moving the clock a quarter
    // second. With the 100 ms after the loop the clock stands at 1100 ms, inside a fifth quarter
    // that has no update and is not part of the answer.
    for (std::size_t i = 0; i < 4; ++i) {
        session->shared->send_level.update(local[i], clock.now());
        session->shared->receive_level.update(remote[i], clock.now());
        clock.advance(250ms);
    }
    clock.advance(100ms);
    struct Case {
        const char* name;
        bool muted;
        bool paused;
        Ordered reply;
    };
    // Pairs run from the oldest quarter to the newest, the local level first and the remote level
    // second. Mute clears the first of each pair, pause clears both. The clock stands still
    // between the cases, so all three read the same four quarters.
    const Case cases[] = {
        {"talking", false, false, Ordered::parse("[[0.25,1.0],[0.5,0.9],[0.75,0.8],[1.0,0.7]]")},
        {"muted: you are silent", true, false, Ordered::parse("[[0.0,1.0],[0.0,0.9],[0.0,0.8],[0.0,0.7]]")},
        {"paused: both silent", false, true, Ordered::parse("[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]")},
    };
    // The flags are written straight into the session, and no level is updated again. The levels
    // are thus silenced when they are read.
    for (const auto& c : cases) {
        session->shared->muted.store(c.muted);
        session->shared->paused.store(c.paused);
        const auto reply = value_of(harness.call("softphone_call_audio_levels", Json{{"callId", "c1"}}));
        // The loops index four pairs, so the test stops here if there are fewer.
        ASSERT_EQ(reply.size(), 4u) << c.name;
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t side = 0; side < 2; ++side) {
                // Compared as floats because the levels start as floats: 0.9f turned into a double
                // is not the 0.9 that was parsed from the text.
                EXPECT_FLOAT_EQ(reply[i][side].get<float>(), c.reply[i][side].get<float>()) << c.name << " pair " << i;
            }
        }
    }
    // A second without updates (the meters stopped): silence, not the old levels again.
    session->shared->muted.store(false);
    session->shared->paused.store(false);
    // Both flags are off, so the zeros can only come from age: the clock moves to 2100 ms, and the
    // last update was at 750 ms.
    clock.advance(1s);
    EXPECT_EQ(value_of(harness.call("softphone_call_audio_levels", Json{{"callId", "c1"}})),
              Ordered::parse("[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]]"));
}

// Each refused call gets one step further than the one before. A bad digit on an unknown call
// reports the digit, a good digit on the same call reports the missing session, and a good digit
// on c1 reports the peer.
TEST_F(InCallCommands, DigitRulesAndThePeerTheDigitsWaitFor) {
    // The digit is checked first, then the session, then whether the peer is known.
    EXPECT_EQ(error_of(harness.call("softphone_dtmf", Json{{"callId", "nope"}, {"digit", "e"}})),
              "unknown DTMF digit 'e'");
    EXPECT_EQ(error_of(harness.call("softphone_dtmf", Json{{"callId", "nope"}, {"digit", "5"}})),
              "no media session for call nope");
    EXPECT_EQ(error_of(harness.call("softphone_dtmf", Json{{"callId", "c1"}, {"digit", "5"}})),
              "RTP peer not ready for DTMF on call c1");
    // A refused digit must not stay in the queue, or it would be sent once the peer becomes known.
    EXPECT_TRUE(queued().empty());
    // One packet sent is enough to know the peer.
    session->shared->stats.with([](media::MediaStatsSnapshot& stats) { stats.packets_sent = 1; });
    // The codes are those of telephone-event: the digits stand for themselves, * is 10, # is 11,
    // and A to D are 12 to 15 in either case. Of a longer text only the first character counts, so
    // "12" queues 1.
    const std::vector<std::pair<std::string, std::uint8_t>> digits = {
        {"", 0}, {"12", 1}, {"9", 9}, {"*", 10}, {"#", 11}, {"A", 12}, {"b", 13}, {"D", 15}};
    for (const auto& [digit, code] : digits) {
        EXPECT_EQ(value_of(harness.call("softphone_dtmf", Json{{"callId", "c1"}, {"digit", digit}})), Ordered(nullptr))
            << digit;
        // The queue is emptied by each check, so this also proves that one command queues exactly
        // one event.
        EXPECT_EQ(queued(), std::vector<std::uint8_t>{code}) << digit;
    }
    // A far end that took no telephone-event gets no digit.
    session->shared->telephone_event_clock_rate = 0;
    // The same digit on the same call was possible a moment ago; only the clock rate of zero makes
    // the difference, and the answer is an error, not a silent drop.
    EXPECT_EQ(error_of(harness.call("softphone_dtmf", Json{{"callId", "c1"}, {"digit", "5"}})),
              "the far end takes no DTMF (no telephone-event) on call c1");
    EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace vyn::desktop::commands::test
