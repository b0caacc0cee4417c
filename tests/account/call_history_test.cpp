/*
 * Exercises the call history from both ends: entries are pushed into a bounded, newest-first list
 * and written as indented JSON, and single entries are read from JSON text with exact error texts.
 * A helper reduces a read to one string, the error or the word accepted, so that tables of inputs
 * can be compared in one way. The small rules that turn SIP status codes and timestamps into
 * stored outcomes and durations are pinned as well. The tests share no state.
 */
#include "core/account/call_history.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::account {
namespace {

// The aggregate is filled by position, so the member order of HistoryEntry matters: the last two
// nullopt values are the call id and the note.
HistoryEntry entry(std::string id) {
    return HistoryEntry{std::move(id), "+4930123", std::nullopt, CallDirection::inbound, HistoryOutcome::missed,
                        1700000000, 0, std::nullopt, std::nullopt};
}

TEST(CallHistory, FreshHistoryJson) {
    CallHistory history;
    EXPECT_EQ(history.max_entries, 200u);
    EXPECT_EQ(history_to_json(history).value(), "{\n  \"entries\": [],\n  \"maxEntries\": 200\n}");
}

TEST(CallHistory, BoundOf200DropsTheOldest) {
    CallHistory history;
    // The loop pushes 201 entries, one above the bound. New entries go to the front, so call-200
    // leads and call-0, by then at the back, is dropped.
    for (int i = 0; i < 201; ++i) history_push(history, entry("call-" + std::to_string(i)));
    ASSERT_EQ(history.entries.size(), 200u);
    EXPECT_EQ(history.entries.front().id, "call-200");
    EXPECT_EQ(history.entries.back().id, "call-1");
    EXPECT_FALSE(history_contains(history, "call-0"));
    EXPECT_TRUE(history_contains(history, "call-1"));
}

// The id is not a key: a push neither replaces nor merges an entry with the same id.
TEST(CallHistory, PushKeepsDuplicates) {
    CallHistory history;
    history_push(history, entry("a"));
    history_push(history, entry("a"));
    EXPECT_EQ(history.entries.size(), 2u);
}

TEST(CallHistory, WritesIndentedWithNullsAndTheCamelCaseKey) {
    CallHistory history;
    auto first = entry("a");
    history_push(history, first);
    // This entry holds the edge values: quotes that need escaping, a negative start and
    // 4294967295, the largest u32. It is pushed last and so must be written first.
    auto second = HistoryEntry{"b", "sip:bob@example.com", "Bob \"B\"", CallDirection::outbound,
                               HistoryOutcome::transferred, -1, 4294967295u, "abc@host", "sip-486"};
    history_push(history, second);
    EXPECT_EQ(history_to_json(history).value(),
              R"({
  "entries": [
    {
      "id": "b",
      "remote": "sip:bob@example.com",
      "displayName": "Bob \"B\"",
      "direction": "outbound",
      "outcome": "transferred",
      "startedAt": -1,
      "durationSecs": 4294967295,
      "sipCallId": "abc@host",
      "note": "sip-486"
    },
    {
      "id": "a",
      "remote": "+4930123",
      "displayName": null,
      "direction": "inbound",
      "outcome": "missed",
      "startedAt": 1700000000,
      "durationSecs": 0,
      "sipCallId": null,
      "note": null
    }
  ],
  "maxEntries": 200
})");
}

TEST(CallHistory, EngineProducerRules) {
    struct Dial {
        std::uint16_t status;
        HistoryOutcome outcome;
    };
    // Of these codes 486 and 600 count as busy, 487 is a cancelled call and 603 a rejected one,
    // while 404 and 408 fall under failed.
    for (auto c : {Dial{486, HistoryOutcome::busy}, Dial{600, HistoryOutcome::busy},
                   Dial{487, HistoryOutcome::cancelled}, Dial{603, HistoryOutcome::rejected},
                   Dial{404, HistoryOutcome::failed}, Dial{408, HistoryOutcome::failed}}) {
        EXPECT_EQ(failed_dial_outcome(c.status), c.outcome) << c.status;
    }
    EXPECT_EQ(declined_call_outcome(486), HistoryOutcome::busy);
    EXPECT_EQ(declined_call_outcome(603), HistoryOutcome::rejected);
    EXPECT_EQ(declined_call_note(486), "sip-486");

    // A start of zero or below, or an end before the start, gives 0 instead of a negative or
    // wrapped value. Otherwise the difference is used, 142 - 100 = 42, and capped at the u32
    // maximum: 2^40 - 1 does not fit and becomes 4294967295.
    EXPECT_EQ(history_duration_secs(0, 100), 0u);
    EXPECT_EQ(history_duration_secs(-5, 100), 0u);
    EXPECT_EQ(history_duration_secs(100, 90), 0u);
    EXPECT_EQ(history_duration_secs(100, 142), 42u);
    EXPECT_EQ(history_duration_secs(1, std::int64_t{1} << 40), 4294967295u);
    EXPECT_EQ(history_duration_secs(1, INT64_MAX), 4294967295u);
}

std::string entry_outcome(std::string_view text) {
    auto read = read_history_entry(text);
    return read ? std::string("accepted") : read.error();
}

TEST(CallHistory, ReadingAnEntry) {
    // The closing brace is left off so that each case can append members or end the object itself.
    // The text is 93 characters long, which the columns expected below build on.
    constexpr std::string_view base =
        R"({"id":"c1","remote":"","direction":"inbound","outcome":"busy","startedAt":-1,"durationSecs":0)";
    // The unknown member `extra` is skipped with its nested content, not refused.
    auto read = read_history_entry(std::string(base) + R"(,"sipCallId":"x@y","extra":{"k":[1]}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->sipCallId, "x@y");
    EXPECT_EQ(read->startedAt, -1);
    EXPECT_EQ(read->outcome, HistoryOutcome::busy);
    EXPECT_FALSE(read->displayName);
    EXPECT_FALSE(read->note);

    auto nulls = read_history_entry(std::string(base) + R"(,"displayName":null,"sipCallId":null,"note":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->displayName);

    struct Case {
        std::string tail;
        std::string outcome;
    };
    // Columns count from 1. The second `note` key ends at 93 + 18 = 111, and the stray x after the
    // closing brace and a space stands at 96.
    for (const auto& c : {
             Case{R"(,"note":"a","note":"b"})", "duplicate field `note` at line 1 column 111"},
             Case{"}", "accepted"},
             Case{"} x", "trailing characters at line 1 column 96"},
         }) {
        EXPECT_EQ(entry_outcome(std::string(base) + c.tail), c.outcome) << c.tail;
    }

    for (const auto& c : {
             Case{R"("durationSecs":-1)", "invalid value: integer `-1`, expected u32"},
             Case{R"("durationSecs":4294967296)", "invalid value: integer `4294967296`, expected u32"},
             Case{R"("durationSecs":12.5)", "invalid type: floating point `12.5`, expected u32"},
             Case{R"("startedAt":12.5)", "invalid type: floating point `12.5`, expected i64"},
             Case{R"("outcome":"Busy")",
                  "unknown variant, expected one of `completed`, `missed`, `rejected`, `busy`, `failed`, "
                  "`cancelled`, `transferred`, `voicemail`"},
             Case{R"("outcome":"voicemail")", "accepted"},
             Case{R"("outcome":{"voicemail":null})", "accepted"},
             Case{R"("direction":"both")", "unknown variant, expected `outbound` or `inbound`"},
         }) {
        // Each case replaces one member of the base. The key runs up to the first colon, so the
        // object form of the outcome still yields the plain outcome key. The old value ends at the
        // next comma; durationSecs comes last and the base has no brace, so there the search finds
        // nothing and the end of the text is used.
        const std::string key = c.tail.substr(0, c.tail.find(':') + 1);
        std::string text(base);
        const auto start = text.find(key);
        const auto end = text.find_first_of(",}", start);
        text.replace(start, (end == std::string::npos ? text.size() : end) - start, c.tail);
        auto got = read_history_entry(text + "}");
        // The position differs between cases, so it is cut off and only the reason is compared.
        std::string shown = got ? std::string("accepted") : got.error().substr(0, got.error().find(" at line"));
        EXPECT_EQ(shown, c.outcome) << c.tail;
    }
}

TEST(CallHistory, ArrayFormAndOtherValues) {
    auto read = read_history_entry(R"(["c1","100",null,"outbound","failed",5,0,null,null])");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->outcome, HistoryOutcome::failed);
    // The array form has no optional elements: leaving out the ninth, the note, is refused at the
    // closing bracket, column 46, although a null there is accepted.
    EXPECT_EQ(entry_outcome(R"(["c1","100",null,"outbound","failed",5,0,null])"),
              "invalid length 8, expected struct HistoryEntry with 9 elements at line 1 column 46");
    EXPECT_EQ(entry_outcome("42"), "invalid type: integer `42`, expected struct HistoryEntry at line 1 column 2");
}

TEST(CallHistory, SnakeCaseCallIdIsWrittenBackCamelCase) {
    auto read = read_history_entry(
        R"({"id":"c1","remote":"r","direction":"inbound","outcome":"rejected","startedAt":7,"durationSecs":3,"sip_call_id":"k"})");
    ASSERT_TRUE(read.has_value());
    CallHistory history;
    history_push(history, *read);
    const auto text = history_to_json(history).value();
    EXPECT_NE(text.find(R"("sipCallId": "k")"), std::string::npos);
    EXPECT_EQ(text.find("sip_call_id"), std::string::npos);
    EXPECT_NE(text.find(R"("displayName": null)"), std::string::npos);
}

TEST(CallHistory, BothCallIdKeysAreOneField) {
    auto read = read_history_entry(
        R"({"id":"c1","remote":"","direction":"inbound","outcome":"busy","startedAt":-1,"durationSecs":0,"sipCallId":"a","sip_call_id":"b"})");
    // Two spellings of one field clash just as two `note` keys do; neither value wins.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "duplicate field `sipCallId` at line 1 column 123");
}

}  // namespace
}  // namespace vyn::account
