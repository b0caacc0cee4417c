/*
 * Checks how call records are created, inserted and copied out of a CallTable. Outgoing records
 * are built first and inserted separately, while an incoming call is created and inserted in one
 * step that refuses an id already in use.
 */
#include <gtest/gtest.h>

#include "core/engine/records/call_table.hpp"

namespace vyn::engine {
namespace {

TEST(CallTable, NewSnapshotStartsIdleAndCleartext) {
    const CallSnapshot s = new_call_snapshot("id-1", "1002", CallDirection::outbound, 77);
    EXPECT_EQ(s.callId, "id-1");
    EXPECT_EQ(s.sipCallId, "id-1");
    EXPECT_EQ(s.remote, "1002");
    EXPECT_EQ(s.state, CallState::idle);
    EXPECT_EQ(s.startedAt, 77u);
    EXPECT_EQ(s.answeredAt, 0u);
    EXPECT_EQ(s.ringback, RingbackKind::none);
    // One check for all the optional fields: it fails as soon as one of them holds a value.
    EXPECT_FALSE(s.displayName || s.consultCallId || s.parentCallId || s.transferStatus || s.inboundTransfer ||
                 s.codec);
    EXPECT_EQ(s.mediaSecurity.state, account::MediaSecurityMode::cleartext_only);
    EXPECT_EQ(s.mediaSecurity.reason,
              "softphone media path cleartext until SRTP keys install; KTR-0020 platform path closed");
}

TEST(CallTable, IncomingCallIsInsertedOnceAsRingingInbound) {
    CallTable table;
    auto first = insert_incoming_call(table, "in-1", "sip:1001@h", 500);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, CallState::incoming);
    EXPECT_EQ(first->direction, CallDirection::inbound);
    EXPECT_EQ(first->ringback, RingbackKind::localTone);
    // Unlike new_call_snapshot, which copies the id into sipCallId, an incoming call starts with
    // that field empty.
    EXPECT_EQ(first->sipCallId, "");
    EXPECT_EQ(first->startedAt, 500u);

    // Marks the stored record, so that a second insert overwriting it would show as a lost mute.
    table.at("in-1").muted = true;
    auto second = insert_incoming_call(table, "in-1", "other", 600);
    ASSERT_FALSE(second);
    EXPECT_EQ(call_error_text(second.error()), "call already exists: in-1");
    EXPECT_TRUE(table.at("in-1").muted);
    EXPECT_EQ(table.at("in-1").remote, "sip:1001@h");
}

TEST(CallTable, SetTextInsertAndCollect) {
    CallTable table;
    call_entry_set_text(table, "missing", "x");  // nothing happens
    EXPECT_TRUE(table.empty());

    // call_table_insert replaces an existing record and returns the old one. The first insert has
    // nothing to return; the second hands back remote "r" while "r2" stays in the table.
    EXPECT_FALSE(call_table_insert(table, "a", new_call_snapshot("a", "r", CallDirection::outbound, 1)));
    auto replaced = call_table_insert(table, "a", new_call_snapshot("a", "r2", CallDirection::outbound, 2));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->remote, "r");
    call_entry_set_text(table, "a", "sip-call-id@h");
    EXPECT_EQ(table.at("a").sipCallId, "sip-call-id@h");

    EXPECT_TRUE(collect_call_entries(CallTable{}).empty());
    auto copies = collect_call_entries(table);
    ASSERT_EQ(copies.size(), 1u);
    // Changing and then erasing the table's record must not reach the copy collected before.
    table.at("a").remote = "changed";
    table.erase("a");
    EXPECT_EQ(copies[0].remote, "r2");
    copies.clear();
    EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace vyn::engine
