/*
 * Checks apply_call_event against a hand-written table of accepted transitions, for each pairing
 * of the listed states and events. Each pairing starts from a fresh table holding the single call
 * "c1", and the outcome is compared both with the returned snapshot and with what the table holds
 * afterwards. The remaining tests pin the error texts and the fields an event changes besides the
 * state: answeredAt, held, muted and ringback.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/engine/records/call_table.hpp"

namespace vyn::engine {
namespace {

using S = CallState;
using E = CallEvent;

// The sweep walks only what these two arrays list, so a new state or event must be added here to
// be tested. 7 states times 15 events give 105 pairs.
constexpr S kStates[] = {S::idle, S::dialing, S::ringing, S::incoming, S::active, S::held, S::ended};
constexpr E kEvents[] = {E::Dial,      E::RemoteRinging, E::RemoteAnswered,        E::IncomingInvite,
                         E::Answer,    E::Reject,        E::RemoteCancel,          E::Hold,
                         E::Resume,    E::BlindTransfer, E::StartAttendedTransfer, E::CompleteAttendedTransfer,
                         E::Hangup,    E::Mute,          E::Unmute};

// The accepted transitions, written out row by row; everything else is refused.
std::map<std::pair<S, E>, S> accepted_transitions() {
    // 49 of the 105 pairs end up in this map. A pair left out means refusal: Dial, for example, is
    // entered only through the ended row, so Dial on idle must fail.
    std::map<std::pair<S, E>, S> t;
    for (S s : kStates) {
        t[{s, E::Mute}] = s;
        t[{s, E::Unmute}] = s;
    }
    t[{S::idle, E::IncomingInvite}] = S::incoming;
    // Both outgoing states share one row. RemoteRinging on a call already ringing is accepted and
    // leaves it ringing.
    for (S s : {S::dialing, S::ringing}) {
        t[{s, E::RemoteRinging}] = S::ringing;
        t[{s, E::RemoteAnswered}] = S::active;
        t[{s, E::RemoteCancel}] = S::ended;
        t[{s, E::Hangup}] = S::ended;
    }
    t[{S::incoming, E::Answer}] = S::active;
    for (E e : {E::Reject, E::RemoteCancel, E::Hangup}) t[{S::incoming, e}] = S::ended;
    t[{S::active, E::Hold}] = S::held;
    // Starting an attended transfer holds the call just as Hold does, so Resume is the way back
    // from both.
    t[{S::active, E::StartAttendedTransfer}] = S::held;
    t[{S::held, E::Resume}] = S::active;
    for (S s : {S::active, S::held}) {
        for (E e : {E::BlindTransfer, E::CompleteAttendedTransfer, E::Hangup}) t[{s, e}] = S::ended;
    }
    // Ended absorbs each event without leaving the state. For Mute and Unmute this writes the same
    // value the first loop did.
    for (E e : kEvents) t[{S::ended, e}] = S::ended;
    return t;
}

// Writes the state straight into the record, so a test can begin in a state without playing the
// events that lead there.
CallTable table_with(S state) {
    CallTable table;
    CallSnapshot record = new_call_snapshot("c1", "1001", CallDirection::outbound, 50);
    record.state = state;
    table.emplace("c1", record);
    return table;
}

TEST(CallStateMachine, EveryStateAndEventFollowsTheTransitionTable) {
    const auto accepted = accepted_transitions();
    for (S state : kStates) {
        for (E event : kEvents) {
            // A fresh table per pair keeps one event's effects out of the next check.
            CallTable table = table_with(state);
            const CallSnapshot before = table.at("c1");
            auto result = apply_call_event(table, "c1", event, 1000);
            const auto it = accepted.find({state, event});
            // Names the pair when a check fails. A failing ASSERT leaves the whole test, so later
            // pairs are then not tried.
            SCOPED_TRACE(std::string(call_state_name(state)) + " / " + std::string(call_event_name(event)));
            if (it == accepted.end()) {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(call_error_text(result.error()),
                          "illegal transition " + std::string(call_state_name(state)) + " --" +
                              std::string(call_event_name(event)) + "--> (call c1)");
                // A refused event must leave the whole record as it was, not just its state.
                EXPECT_EQ(table.at("c1"), before);
            } else {
                ASSERT_TRUE(result.has_value());
                EXPECT_EQ(result->state, it->second);
                // The returned snapshot must equal the stored record, so a caller may use either.
                EXPECT_EQ(table.at("c1"), *result);
            }
        }
    }
}

TEST(CallStateMachine, ResumeOnActiveNamesStateEventAndCall) {
    CallTable table = table_with(S::active);
    auto result = apply_call_event(table, "c1", E::Resume, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(call_error_text(result.error()), "illegal transition Active --Resume--> (call c1)");
}

TEST(CallStateMachine, UnknownCallIsReportedWithItsId) {
    CallTable table;
    auto result = apply_call_event(table, "nope", E::Hangup, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(call_error_text(result.error()), "unknown call nope");
}

TEST(CallStateMachine, SideEffects) {
    // Answer records the first answer time, clears held and ringback, leaves muted.
    CallTable table = table_with(S::incoming);
    // Set beforehand so that clearing held and ringback, and keeping muted, can be seen after the
    // answer.
    table.at("c1").held = true;
    table.at("c1").muted = true;
    table.at("c1").ringback = RingbackKind::localTone;
    auto answered = apply_call_event(table, "c1", E::Answer, 1000);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->answeredAt, 1000u);
    EXPECT_FALSE(answered->held);
    EXPECT_TRUE(answered->muted);
    EXPECT_EQ(answered->ringback, RingbackKind::none);

    // The first answer stays, even through an event on Ended.
    ASSERT_TRUE(apply_call_event(table, "c1", E::Hangup, 1500));
    // The event is accepted on an ended call, yet answeredAt keeps 1000 and does not move to 2000.
    auto again = apply_call_event(table, "c1", E::RemoteAnswered, 2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->answeredAt, 1000u);
    EXPECT_EQ(again->state, S::ended);

    // Hold on Ended still sets held.
    auto held = apply_call_event(table, "c1", E::Hold, 2100);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->held);
    EXPECT_EQ(held->state, S::ended);

    // Mute keeps a ringing call ringing.
    CallTable ringing = table_with(S::ringing);
    auto muted = apply_call_event(ringing, "c1", E::Mute, 3);
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->state, S::ringing);
    EXPECT_TRUE(muted->muted);
    auto unmuted = apply_call_event(ringing, "c1", E::Unmute, 3);
    ASSERT_TRUE(unmuted);
    EXPECT_FALSE(unmuted->muted);

    // Hold, then Resume.
    CallTable active = table_with(S::active);
    EXPECT_TRUE(apply_call_event(active, "c1", E::StartAttendedTransfer, 4)->held);
    EXPECT_FALSE(apply_call_event(active, "c1", E::Resume, 5)->held);
}

}  // namespace
}  // namespace vyn::engine
