/*
 * Checks the small records the engine hands out: error texts, parsed network names, the media
 * security state, the keepalive report and call history entries. The tests build a record by hand,
 * pass it to one or two free functions and compare the returned value or the exact JSON text.
 * Times are passed in as arguments, so the expected countdowns and durations are fixed numbers.
 * Within a test, later checks often reuse a record changed by earlier lines, so the order of
 * statements matters.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "core/engine/records/call_history_entry.hpp"
#include "core/engine/records/engine_error.hpp"
#include "core/engine/records/keepalive_status.hpp"
#include "core/engine/records/media_security.hpp"
#include "core/engine/records/network_kind.hpp"

namespace vyn::engine {
namespace {

TEST(EngineError, DisplayTexts) {
    // Starts non-empty so that the empty message below proves the sink was really called: without
    // a call, the text would still be "x".
    std::string out = "x";
    const auto sink = [&out](std::string_view t) {
        out = std::string(t);
        return true;
    };
    EXPECT_TRUE(display_engine_error(EngineError::message(""), sink));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(display_engine_error(EngineError::from(CallError::unknown_call("abc")), sink));
    EXPECT_EQ(out, "unknown call abc");

    // A wrapped error shows its own text only, never its cause.
    struct Layered {
        std::string text;
        std::string cause;
    };
    // The second argument turns the wrapped object into its display text, while the object itself
    // stays reachable through wrapped_as with its exact type. Asking for another type, such as int
    // below, gives null instead of a failure.
    const auto wrapped = EngineError::wrap(Layered{"not connected", "io: broken pipe"},
                                           [](const Layered& e) { return e.text; });
    EXPECT_TRUE(wrapped.is_wrapped());
    EXPECT_EQ(wrapped.text(), "not connected");
    ASSERT_NE(wrapped.wrapped_as<Layered>(), nullptr);
    EXPECT_EQ(wrapped.wrapped_as<Layered>()->cause, "io: broken pipe");
    EXPECT_EQ(wrapped.wrapped_as<int>(), nullptr);
    // The result of the sink is passed back to the caller, so a sink that refuses the text makes
    // the display call report false.
    EXPECT_FALSE(display_engine_error(wrapped, [](std::string_view) { return false; }));
}

TEST(NetworkKindParse, Words) {
    struct Case {
        const char* text;
        NetworkKind kind;
    };
    // Case, hyphens and outer blanks don't matter. When several kinds are listed, one is picked:
    // "wifi+vpn" and "lte , tunnel" give vpn although it stands second, and "Ethernet, Wi-Fi"
    // gives ethernet. Empty text and words that name no kind, such as "online", give unknown
    // instead of an error.
    const Case cases[] = {
        {"Wi-Fi", NetworkKind::wifi},          {"  WLAN ", NetworkKind::wifi},
        {"5G", NetworkKind::cellular},         {"Ethernet, Wi-Fi", NetworkKind::ethernet},
        {"wifi+vpn", NetworkKind::vpn},        {"Wired Ethernet", NetworkKind::ethernet},
        {"satellite", NetworkKind::unknown},   {"", NetworkKind::unknown},
        {"online", NetworkKind::unknown},      {"tunnel", NetworkKind::vpn},
        {"lte , tunnel", NetworkKind::vpn},    {"wiredethernet", NetworkKind::ethernet},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_network_kind(c.text), c.kind) << c.text;
    }
}

TEST(MediaSecurity, CapabilityLabelsAndJson) {
    using account::MediaSecurityMode;
    // Having no configured mode gives the same value as a default-constructed capability, so a
    // fresh record already reports cleartext.
    const auto none = media_security_capability(false, std::nullopt);
    EXPECT_EQ(none, MediaSecurityCapability{});
    EXPECT_EQ(media_security_label_for(none.state), "cleartext-rtp");
    EXPECT_FALSE(may_show_encrypted(none));
    EXPECT_EQ(media_security_capability_to_json(none),
              R"({"state":"cleartext_only","turn_relay_available":false,"active_encryption":false,)"
              R"("reason":"softphone media path cleartext until SRTP keys install; KTR-0020 platform path closed"})");

    // Optional SRTP is a setting, not a proof of encryption: the state and the relay flag change,
    // but active_encryption stays false and the call may not be shown as encrypted.
    const auto optional = media_security_capability(false, MediaSecurityMode::sdes_srtp_optional);
    EXPECT_EQ(optional.state, MediaSecurityMode::sdes_srtp_optional);
    EXPECT_TRUE(optional.turn_relay_available);
    EXPECT_FALSE(optional.active_encryption);
    EXPECT_EQ(optional.reason.size(), 82u);
    EXPECT_EQ(media_security_label_for(optional.state), "sdes-srtp-optional");
    EXPECT_FALSE(may_show_encrypted(optional));

    // Once encryption is active, the configured mode no longer counts: even cleartext_only is
    // reported as sdes_srtp.
    for (auto mode : {MediaSecurityMode::cleartext_only, MediaSecurityMode::sdes_srtp_optional}) {
        const auto active = media_security_capability(true, mode);
        EXPECT_EQ(active.state, MediaSecurityMode::sdes_srtp);
        EXPECT_TRUE(active.turn_relay_available && active.active_encryption);
        // The length pins the wording without repeating it, so any edit of the reason that adds or
        // drops a character fails here.
        EXPECT_EQ(active.reason.size(), 49u);
        EXPECT_TRUE(may_show_encrypted(active));
    }
    EXPECT_EQ(kCleartextReason.size(), 85u);
}

TEST(KeepaliveReport, DefaultsAndRefreshCountdown) {
    const Instant t0{std::chrono::seconds(1000)};
    RegistrationTiming timing;
    // Before any registration there is no moment to count from, so secsUntilRefresh is null rather
    // than 0, which would mean that a refresh is due. The refresh interval is half the expiry: 600
    // gives 300.
    EXPECT_EQ(keepalive_status_to_json(keepalive_status_from(timing, t0)),
              R"({"method":"register_refresh","expiresSecs":600,"refreshSecs":300,"secsUntilRefresh":null,)"
              R"("refreshCount":0,"keepaliveCount":0,"consecutiveFailures":0,"lastAction":"none","registered":false})");

    timing.last_registered_at = t0;
    // Elapsed time is cut down to whole seconds: 10.9 s counts as 10, which leaves 300 - 10 = 290.
    // Rounding up would give 289.
    EXPECT_EQ(keepalive_status_from(timing, t0 + std::chrono::milliseconds(10'900)).secs_until_refresh, 290u);
    // 400 s is past the 300 s interval, so the unsigned countdown stops at 0 instead of wrapping
    // round.
    EXPECT_EQ(keepalive_status_from(timing, t0 + std::chrono::seconds(400)).secs_until_refresh, 0u);
    // A clock reading before the registration counts as no time elapsed, so the result is 300 and
    // not 305.
    EXPECT_EQ(keepalive_status_from(timing, t0 - std::chrono::seconds(5)).secs_until_refresh, 300u);
    EXPECT_TRUE(keepalive_status_from(timing, t0).registered);

    // Half of 3 would be 1, but the interval has a floor of 30 seconds, even though that is longer
    // than the expiry itself.
    timing.expires_secs = 3;
    EXPECT_EQ(keepalive_status_from(timing, t0).refresh_secs, 30u);
}

TEST(CallHistoryEntry, DurationOnceAndSipCallId) {
    CallSnapshot call = new_call_snapshot("c1", "1001", CallDirection::inbound, 900);
    call.answeredAt = 1000;
    // The duration runs from the answer, not from the start: 1065 - 1000 = 65, while startedAt
    // keeps 900.
    auto entry = history_entry_for_call(call, account::HistoryOutcome::completed, 1065);
    EXPECT_EQ(entry.durationSecs, 65u);
    EXPECT_EQ(entry.sipCallId, "c1");
    EXPECT_FALSE(entry.displayName);
    EXPECT_EQ(entry.startedAt, 900);
    // An end time before the answer gives a duration of 0, not a negative difference turned into a
    // huge unsigned number.
    EXPECT_EQ(history_entry_for_call(call, account::HistoryOutcome::completed, 999).durationSecs, 0u);
    // An answeredAt of 0 means never answered. Without that rule the duration would be 5000 here.
    // The emptied SIP call id becomes an absent value in the entry, not an empty string.
    call.answeredAt = 0;
    call.sipCallId.clear();
    auto unanswered = history_entry_for_call(call, account::HistoryOutcome::missed, 5000);
    EXPECT_EQ(unanswered.durationSecs, 0u);
    EXPECT_FALSE(unanswered.sipCallId);
    call.answeredAt = 1;
    // The difference doesn't fit in 32 bits, so it is held at the largest value instead of losing
    // its upper bits.
    EXPECT_EQ(history_entry_for_call(call, account::HistoryOutcome::completed, INT64_MAX).durationSecs, UINT32_MAX);

    account::CallHistory history;
    EXPECT_TRUE(append_history_once(history, entry));
    EXPECT_FALSE(append_history_once(history, entry));
    EXPECT_EQ(history.entries.size(), 1u);
}

TEST(CallHistoryEntry, TeardownOutcomeByFinalState) {
    using account::HistoryOutcome;
    struct Case {
        CallState state;
        CallDirection direction;
        std::uint64_t answered;
        bool held;
        HistoryOutcome outcome;
    };
    // For an ended call the answer time decides first; if there is none, the direction does:
    // inbound is missed, outbound is cancelled. A call still active at teardown counts as
    // completed when held and as failed when not, although both rows were answered at 5.
    const Case cases[] = {
        {CallState::ringing, CallDirection::outbound, 0, false, HistoryOutcome::missed},
        {CallState::incoming, CallDirection::inbound, 0, false, HistoryOutcome::missed},
        {CallState::ended, CallDirection::inbound, 5, false, HistoryOutcome::completed},
        {CallState::ended, CallDirection::inbound, 0, false, HistoryOutcome::missed},
        {CallState::ended, CallDirection::outbound, 0, false, HistoryOutcome::cancelled},
        {CallState::active, CallDirection::outbound, 5, true, HistoryOutcome::completed},
        {CallState::active, CallDirection::outbound, 5, false, HistoryOutcome::failed},
    };
    for (const auto& c : cases) {
        CallSnapshot call = new_call_snapshot("c", "r", c.direction, 0);
        call.state = c.state;
        call.answeredAt = c.answered;
        call.held = c.held;
        EXPECT_EQ(teardown_history_outcome(call), c.outcome);
    }
}

}  // namespace
}  // namespace vyn::engine
