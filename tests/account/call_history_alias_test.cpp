/*
 * Checks that a call id read under the snake_case key `sip_call_id` lands in the same field as
 * `sipCallId` and is written out only under the camelCase key.
 */
#include "core/account/call_history.hpp"

#include <gtest/gtest.h>

namespace vyn::account {
namespace {

TEST(CallHistoryAlias, SnakeCaseCallIdIsWrittenBackCamelCase) {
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

TEST(CallHistoryAlias, BothCallIdKeysAreOneField) {
    auto read = read_history_entry(
        R"({"id":"c1","remote":"","direction":"inbound","outcome":"busy","startedAt":-1,"durationSecs":0,"sipCallId":"a","sip_call_id":"b"})");
    ASSERT_FALSE(read.has_value());
    // Column 123 is the closing quote of the second key, so the error points at the key and not at
    // its value.
    EXPECT_EQ(read.error(), "duplicate field `sipCallId` at line 1 column 123");
}

}  // namespace
}  // namespace vyn::account
