/*
 * Checks call_list_stamp, which condenses a call table into a value that can be compared to see
 * whether anything the cycle reads has changed. The helpers build tables from snapshots, and the
 * tests compare stamps of tables that differ in one respect. The stamp also carries a count of
 * live calls and a flag for a ringing outgoing call.
 */
#include "desktop/app/call_list_stamp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vyn::desktop {
namespace {

using engine::CallDirection;
using engine::CallState;

engine::CallTable table_of(std::initializer_list<engine::CallSnapshot> calls) {
    engine::CallTable table;
    for (const auto& c : calls) table.emplace(c.callId, c);
    return table;
}

engine::CallSnapshot call(std::string id, CallState state, CallDirection direction = CallDirection::inbound) {
    // The id goes into the remote address too, so "a" gives "sip:a@x", and the fixed last argument
    // keeps snapshots of one id alike.
    auto c = engine::new_call_snapshot(id, "sip:" + id + "@x", direction, 100);
    c.state = state;
    return c;
}

TEST(CallListStamp, EqualListsGiveEqualStampsAndWhatTheCycleReadsChangesIt) {
    const auto a = call("a", CallState::active);
    const auto b = call("b", CallState::ringing);
    const auto base = call_list_stamp(table_of({a, b}));
    engine::CallTable reordered;
    // Other capacity and reversed insertion give the table a chance to iterate in a different
    // order than the one behind `base`.
    reordered.reserve(64);
    reordered.emplace(b.callId, b);
    reordered.emplace(a.callId, a);
    EXPECT_EQ(call_list_stamp(reordered), base) << "the table's order plays no part";

    struct Change {
        const char* what;
        std::function<void(engine::CallSnapshot&)> apply;
        bool changes;
    };
    const Change changes[] = {
        {"state", [](auto& c) { c.state = CallState::ended; }, true},
        {"direction", [](auto& c) { c.direction = CallDirection::outbound; }, true},
        {"remote", [](auto& c) { c.remote = "sip:other@x"; }, true},
        {"answered", [](auto& c) { c.answeredAt = 17; }, true},
        {"mute (not read by the cycle)", [](auto& c) { c.muted = true; }, false},
    };
    for (const auto& change : changes) {
        // Each change starts from a new copy of b, so the comparison with `base` sees one altered
        // field.
        auto changed = b;
        change.apply(changed);
        EXPECT_EQ(call_list_stamp(table_of({a, changed})) != base, change.changes) << change.what;
    }
    EXPECT_NE(call_list_stamp(table_of({a})), base);
    EXPECT_EQ(call_list_stamp({}), CallListStamp{});
    // Active and ringing calls both count as live.
    EXPECT_EQ(base.live, 2u);
    EXPECT_EQ(call_list_stamp(table_of({a, call("e", CallState::ended)})).live, 1u) << "an ended call is not live";
}

TEST(CallListStamp, OnlyARingingOutgoingCallAsksForEveryCycle) {
    // Both conditions are needed: the inbound call below rings but is not outgoing, and the last
    // one is outgoing but already active.
    EXPECT_TRUE(call_list_stamp(table_of({call("o", CallState::ringing, CallDirection::outbound)})).ringing_outbound);
    EXPECT_FALSE(call_list_stamp(table_of({call("i", CallState::ringing)})).ringing_outbound);
    EXPECT_FALSE(call_list_stamp(table_of({call("o", CallState::active, CallDirection::outbound)})).ringing_outbound);
}

}  // namespace
}  // namespace vyn::desktop
