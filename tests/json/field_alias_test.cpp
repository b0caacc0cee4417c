// A field read under a second key: both keys fill it, both in one object repeat
// it, and only the first key is ever written or named.

#include <gtest/gtest.h>

#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

struct Call {
  std::string id;
  std::optional<std::string> sip_call_id;
};
// Description and alias meet in one field, so a key under either spelling counts as `sipCallId`
// for presence and repetition.
inline auto json_describe(tag_t<Call>) {
  return record<Call>("Call", required("id", &Call::id),
                      defaulted("sipCallId", &Call::sip_call_id).alias("sip_call_id"));
}

TEST(FieldAlias, EitherKeyFillsTheFieldAndTheFirstIsWritten) {
  for (const char* text : {R"({"id":"a","sip_call_id":"x"})", R"({"id":"a","sipCallId":"x"})"}) {
    SCOPED_TRACE(text);
    auto r = read<Call>(text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->sip_call_id, "x");
    EXPECT_EQ(write(*r, Style::compact), R"({"id":"a","sipCallId":"x"})");
    // The parsed-value path must honour the alias as well, so the same text also goes through
    // from_value.
    auto v = from_value<Call>(*parse(text));
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->sip_call_id, "x");
  }
}

TEST(FieldAlias, BothKeysInOneObjectRepeatTheField) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The column is that of the second key's closing quote: in the first text `sip_call_id` with its
  // quotes fills columns 18 to 30. A null fills the field too, so the second text is still a
  // repeat. The missing `id` goes unreported because an earlier failure ends the read.
  for (const auto& c : {Case{R"({"sipCallId":"x","sip_call_id":"x"})", "duplicate field `sipCallId` at line 1 column 30"},
                        Case{R"({"sip_call_id":null,"sipCallId":"x"})", "duplicate field `sipCallId` at line 1 column 31"},
                        Case{R"({"sip_call_id":1})", "invalid type: integer `1`, expected a string at line 1 column 16"}}) {
    SCOPED_TRACE(c.text);
    auto r = read<Call>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Parsing merges only identical keys, so both spellings survive into the value and from_value
  // has to detect the repeat itself.
  auto v = from_value<Call>(*parse(R"({"id":"a","sipCallId":"x","sip_call_id":"y"})"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "duplicate field `sipCallId`");
}

}  // namespace
}  // namespace vyn::json::test
