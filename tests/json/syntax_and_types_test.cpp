// Malformed JSON and values of the wrong kind: the reader's texts and places,
// and that what it found is named by kind, never by string contents.

#include <gtest/gtest.h>

#include "tests/json/read_support.hpp"
#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

// An empty fixture is enough: the suites below hand their cases to one shared test body, so a new
// refusal needs just another FailCase.
class KeysRefused : public ::testing::TestWithParam<FailCase> {};

TEST_P(KeysRefused, WithTheReadersTextAndPlace) {
  auto r = read<Keys>(GetParam().text);
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  // The whole message is compared, place included, so a change in how columns are counted fails
  // here too.
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// An unexpected character is placed at itself: in `{"master_key":[1,2}` the closing brace is
// character 19. Input that ends early is placed at its last character, column 17 for the unclosed
// object. The same trailing comma gives "trailing comma" in `master_key` but "expected value" in
// the skipped `x`. Bad UTF-8 is placed at the string's closing quote, column 4, not at the byte in
// column 3. Several texts lack the required `master_key`, which goes unreported because the syntax
// error comes first.
INSTANTIATE_TEST_SUITE_P(
    Syntax, KeysRefused,
    ::testing::Values(
        FailCase{"list_without_comma", R"({"master_key":[1,2})", "expected `,` or `]` at line 1 column 19"},
        FailCase{"list_trailing_comma", R"({"master_key":[1,])", "trailing comma at line 1 column 18"},
        FailCase{"object_trailing_comma", R"({"master_key":[1,2],})", "trailing comma at line 1 column 21"},
        FailCase{"missing_colon", R"({"master_key" [1]})", "expected `:` at line 1 column 15"},
        FailCase{"missing_comma", R"({"master_key":[1] "x":1})", "expected `,` or `}` at line 1 column 19"},
        FailCase{"key_not_a_string", "{1:2}", "key must be a string at line 1 column 2"},
        FailCase{"object_not_closed", R"({"master_key":[1])", "EOF while parsing an object at line 1 column 17"},
        FailCase{"list_not_closed", R"({"master_key":[1)", "EOF while parsing a list at line 1 column 16"},
        FailCase{"string_not_closed", R"({"master_key":"c2Vj)", "EOF while parsing a string at line 1 column 19"},
        FailCase{"bad_escape_in_skipped_member", R"({"master_key":[],"x":"a\qb"})", "invalid escape at line 1 column 25"},
        FailCase{"control_character_in_string", "{\"master_key\":[],\"x\":\"a\t\"}",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
        FailCase{"skipped_list_trailing_comma", R"({"master_key":[],"x":[1,]})", "expected value at line 1 column 25"},
        FailCase{"skipped_object_without_colon", R"({"master_key":[],"x":{"a" 1}})", "expected `:` at line 1 column 27"},
        FailCase{"skipped_misspelt_null", R"({"master_key":[],"x":nul})", "expected ident at line 1 column 25"},
        FailCase{"skipped_cut_null", R"({"master_key":[],"x":nul)", "EOF while parsing a value at line 1 column 24"},
        FailCase{"skipped_bare_word", R"({"master_key":[],"x":abc})", "expected value at line 1 column 22"},
        FailCase{"leading_zero", R"({"level":01})", "invalid number at line 1 column 11"},
        FailCase{"lone_minus", R"({"level":-})", "invalid number at line 1 column 11"},
        FailCase{"point_without_digits", R"({"level":1.})", "invalid number at line 1 column 12"},
        FailCase{"exponent_without_digits", R"({"level":1e})", "invalid number at line 1 column 12"},
        FailCase{"number_too_large", R"({"level":1e400})", "number out of range at line 1 column 14"},
        FailCase{"lone_trailing_surrogate", R"({"\udc00":1})", "lone leading surrogate in hex escape at line 1 column 8"},
        FailCase{"leading_surrogate_alone", R"({"\ud83dx":1})", "unexpected end of hex escape at line 1 column 9"},
        FailCase{"bad_hex_escape", R"({"\u12g4":1})", "invalid escape at line 1 column 8"},
        FailCase{"invalid_utf8", "{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
        FailCase{"place_on_a_later_line", "{\n  \"master_key\": [1,\n  2,,3]\n}", "expected value at line 3 column 5"},
        // The blanks after a refused key are read before the place is taken.
        FailCase{"blanks_after_repeated_key", "{\"master_key\":[],\"master_key\"  :[]}",
                 "duplicate field `master_key` at line 1 column 31"},
        FailCase{"blanks_before_closing_brace", "{\"level\":1 \n }", "missing field `master_key` at line 2 column 2"},
        FailCase{"carriage_return_is_a_column", "{\r\n\"master_key\":x}", "expected value at line 2 column 14"}));

// A refused scalar is placed at its last character, so `256` in columns 16 to 18 gives 18, whereas
// the map is placed at column 14, the colon before its brace. 18446744073709551616 is one more
// than u64 holds and -9223372036854775809 one less than i64 holds; both become floating point, so
// the refusal speaks of a wrong type, not a wrong value. `-0` does likewise, as no integer has a
// negative zero. An escaped quote takes two columns.
INSTANTIATE_TEST_SUITE_P(
    WrongKinds, KeysRefused,
    ::testing::Values(
        FailCase{"string_for_list", R"({"master_key":"c2VjcmV0"})",
                 "invalid type: string, expected a sequence at line 1 column 24"},
        FailCase{"string_for_i64", R"({"master_key":[],"started_at":"c2VjcmV0"})",
                 "invalid type: string, expected i64 at line 1 column 40"},
        FailCase{"string_for_optional_u64", R"({"master_key":[],"lifetime":"c2VjcmV0"})",
                 "invalid type: string, expected u64 at line 1 column 38"},
        FailCase{"string_in_byte_list", R"({"master_key":[1,"c2VjcmV0"]})",
                 "invalid type: string, expected u8 at line 1 column 27"},
        FailCase{"escaped_string", R"({"master_key":["c2Vj\"cmV0"]})",
                 "invalid type: string, expected u8 at line 1 column 27"},
        FailCase{"boolean_for_list", R"({"master_key":true})",
                 "invalid type: boolean `true`, expected a sequence at line 1 column 18"},
        FailCase{"map_for_list", R"({"master_key":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
        FailCase{"byte_out_of_range", R"({"master_key":[256]})",
                 "invalid value: integer `256`, expected u8 at line 1 column 18"},
        FailCase{"negative_byte", R"({"master_key":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 17"},
        FailCase{"u64_overflow", R"({"master_key":[],"lifetime":18446744073709551616})",
                 "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 48"},
        FailCase{"i64_underflow", R"({"master_key":[],"started_at":-9223372036854775809})",
                 "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 50"},
        FailCase{"minus_zero", R"({"master_key":[],"lifetime":-0})",
                 "invalid type: floating point `-0.0`, expected u64 at line 1 column 30"},
        FailCase{"string_for_double", R"({"master_key":[],"level":"1"})",
                 "invalid type: string, expected f64 at line 1 column 28"}));

// The same word is put where a list, an integer, a byte and the whole record are expected. Every
// text is well-formed JSON, so parse succeeds and from_value is the one to refuse it.
TEST(KindsInErrors, StringContentsNeverReachTheText) {
  const std::string secret = "c2VjcmV0";
  const std::string texts[] = {
      R"({"master_key":"c2VjcmV0"})",
      R"({"master_key":[],"started_at":"c2VjcmV0"})",
      R"({"master_key":["c2VjcmV0"]})",
      R"("c2VjcmV0")",
  };
  for (const auto& text : texts) {
    auto r = read<Keys>(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
    auto v = parse(text);
    ASSERT_TRUE(v);
    auto from = from_value<Keys>(*v);
    ASSERT_FALSE(from);
    EXPECT_EQ(from.error().message().find(secret), std::string::npos) << from.error().message();
  }
  // For an enumeration the string has the right kind and only its contents are wrong, yet the
  // message still must not quote them.
  auto word = read<Registrar>(R"({"host":"h","port":1,"transport":"c2VjcmV0"})");
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().message().find(secret), std::string::npos) << word.error().message();
}

TEST(KindsInErrors, NumbersAtTheEdgesOfTheirWidth) {
  // The integers sit on the limits of their types: 0 and 255 for u8, 2^64-1 for u64, -2^63 for
  // i64. `level` is given as the integer 20 and must still be taken for a double.
  auto r = read<Keys>(
      R"({"master_key":[0,255],"lifetime":18446744073709551615,"started_at":-9223372036854775808,"level":20})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->master_key, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(r->lifetime, 18446744073709551615ull);
  EXPECT_EQ(r->started_at, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r->level, 20.0);
  auto fraction = read<Keys>(R"({"master_key":[],"level":-2.5e-3})");
  ASSERT_TRUE(fraction);
  // Exact comparison holds because the literal and the text denote the same decimal, and both have
  // to round to the same double.
  EXPECT_EQ(fraction->level, -0.0025);
}

TEST(Nesting, DeepUnknownMembersAreSkippedWithoutLimit) {
  const std::size_t depth = 100000;
  // `x` is no field of Keys, so its 100000 nested lists are passed over. A skip that recursed once
  // per bracket could exhaust the stack here. `master_key` comes after it, so reading 7 proves
  // that the skip stopped at the matching bracket.
  std::string text = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"master_key":[7]})";
  auto r = read<Keys>(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->master_key, std::vector<std::uint8_t>{7});
}

TEST(Nesting, ParsedDocumentsStopAt128Levels) {
  // Unlike the skipping above, building a document has a depth limit: 127 nested lists pass, and
  // the 128th opening bracket is refused where it stands, at column 128.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  auto deep = parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(Parse, DocumentsKeepTheLastOfARepeatedKeyAndTheKindOfEachNumber) {
  auto v = parse(R"({"a":1,"a":-2,"b":[3.0,4,"x",null,true,{}]})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["a"], -2);
  // is_number_integer is true for signed and unsigned numbers alike; the unsigned check on 4 below
  // is the stricter one. 3.0 stays a float although its value is whole.
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["b"][0].is_number_float());
  EXPECT_TRUE((*v)["b"][1].is_number_unsigned());
  EXPECT_EQ((*v)["b"].size(), 6u);

  // The space after `{}` is column 3, so the stray list starts at column 4. Empty input has no
  // character to point at, hence column 0 below.
  auto trailing = parse("{} []");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 4");
  auto empty = parse("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace vyn::json::test
