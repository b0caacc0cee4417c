// Golden forms of the writer: key order, both styles, numbers, escaping.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

struct Sample {
  std::string id;
  std::optional<std::string> note;
  Transport kind{};
  std::int64_t started_at{};
  std::uint32_t duration_secs{};
  double level{};
  float jitter_ms{};
  std::vector<std::string> tags;
  // Described with omitted_when_absent: its key vanishes when there is no value, while an absent
  // `note` is written as null.
  std::optional<std::uint16_t> code;
  Push push;
  std::map<std::string, std::uint32_t> counts;
};
inline auto json_describe(tag_t<Sample>) {
  return record<Sample>("Sample", required("id", &Sample::id), optional("note", &Sample::note),
                        required("kind", &Sample::kind), required("startedAt", &Sample::started_at),
                        required("durationSecs", &Sample::duration_secs), required("level", &Sample::level),
                        required("jitterMs", &Sample::jitter_ms), required("tags", &Sample::tags),
                        optional("code", &Sample::code).omitted_when_absent(), required("push", &Sample::push),
                        required("counts", &Sample::counts));
}

// `note`, `code` and `tags` are left unset for the tests to fill in. `counts` is given b first,
// but std::map iterates by key, so `a` is written first.
Sample sample() {
  Sample s;
  s.id = "a\"b";
  s.kind = Transport::tls;
  s.started_at = -1;
  s.duration_secs = 20;
  s.level = 20.0;
  s.jitter_ms = 0.1f;
  s.counts = {{"b", 2}, {"a", 1}};
  return s;
}

TEST(Writer, CompactKeepsDeclarationOrderAndWritesAbsentAsNull) {
  EXPECT_EQ(write(sample(), Style::compact),
            R"({"id":"a\"b","note":null,"kind":"tls","startedAt":-1,"durationSecs":20,"level":20.0,"jitterMs":0.1,)"
            R"("tags":[],"push":{"pn_provider":null,"pn_param":null,"pn_prid":null},"counts":{"a":1,"b":2}})");
  // With a value, `code` appears at its declared place between `tags` and `push`.
  Sample s = sample();
  s.code = 486;
  s.note = "n";
  s.tags = {"x"};
  EXPECT_EQ(write(s, Style::compact),
            R"({"id":"a\"b","note":"n","kind":"tls","startedAt":-1,"durationSecs":20,"level":20.0,"jitterMs":0.1,)"
            R"("tags":["x"],"code":486,"push":{"pn_provider":null,"pn_param":null,"pn_prid":null},"counts":{"a":1,"b":2}})");
}

TEST(Writer, IndentedUsesTwoSpacesPerLevel) {
  Sample s = sample();
  s.tags = {"x", "y"};
  EXPECT_EQ(write(s, Style::indented), R"({
  "id": "a\"b",
  "note": null,
  "kind": "tls",
  "startedAt": -1,
  "durationSecs": 20,
  "level": 20.0,
  "jitterMs": 0.1,
  "tags": [
    "x",
    "y"
  ],
  "push": {
    "pn_provider": null,
    "pn_param": null,
    "pn_prid": null
  },
  "counts": {
    "a": 1,
    "b": 2
  }
})");
  // Empty containers close on the same line even when indented. `counts` is the last member, so no
  // comma follows it.
  s.tags.clear();
  s.counts.clear();
  std::string empty = write(s, Style::indented);
  EXPECT_NE(empty.find("\"tags\": [],\n"), std::string::npos) << empty;
  EXPECT_NE(empty.find("\"counts\": {}\n}"), std::string::npos) << empty;
  EXPECT_EQ(write(std::vector<int>{}, Style::indented), "[]");
}

TEST(Writer, NumbersInShortestRoundTripForm) {
  struct DoubleCase {
    double value;
    const char* text;
  };
  // Whole values keep `.0`, so they read back as floating point. Among these doubles 1e-5 is still
  // plain and 1e-6 takes an exponent; at the upper end 1e16 does. 12345678901234567 has no exact
  // double, so its neighbour ending in 68 is written. JSON has no NaN or infinity, so these become
  // null.
  for (const auto& c : {DoubleCase{20.0, "20.0"}, DoubleCase{0.1, "0.1"}, DoubleCase{-0.0, "-0.0"},
                        DoubleCase{0.0, "0.0"}, DoubleCase{123.456, "123.456"}, DoubleCase{1e-5, "0.00001"},
                        DoubleCase{1e-6, "1e-6"}, DoubleCase{1.5e-7, "1.5e-7"},
                        DoubleCase{1234567890123456.0, "1234567890123456.0"}, DoubleCase{1e16, "1e16"},
                        DoubleCase{12345678901234567.0, "1.2345678901234568e16"}, DoubleCase{1e300, "1e300"},
                        DoubleCase{-2.5, "-2.5"}, DoubleCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                        DoubleCase{std::numeric_limits<double>::infinity(), "null"},
                        DoubleCase{-std::numeric_limits<double>::infinity(), "null"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write(c.value, Style::compact), c.text);
  }
  struct FloatCase {
    float value;
    const char* text;
  };
  // A float has to be formatted at its own precision: widened to double first, 0.1f would come out
  // as 0.10000000149011612. The switch to an exponent differs as well: 1e-6 is still plain here,
  // while 1e13 already has one.
  for (const auto& c : {FloatCase{0.1f, "0.1"}, FloatCase{20.0f, "20.0"}, FloatCase{19.98f, "19.98"},
                        FloatCase{1e-6f, "0.000001"}, FloatCase{1e-7f, "1e-7"}, FloatCase{1234567.0f, "1234567.0"},
                        FloatCase{1e13f, "1e13"}, FloatCase{3.4028235e38f, "3.4028235e38"},
                        FloatCase{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write(c.value, Style::compact), c.text);
  }
  EXPECT_EQ(write(std::numeric_limits<std::uint64_t>::max(), Style::compact), "18446744073709551615");
  // The lowest i64 has no positive counterpart in its type, so negating it to write the digits
  // would overflow.
  EXPECT_EQ(write(std::numeric_limits<std::int64_t>::min(), Style::compact), "-9223372036854775808");
}

TEST(Writer, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  // The slash, 0x7f and the two UTF-8 bytes pass through unchanged. Control characters with a
  // short form use it, as the tab does; others get four lowercase hex digits, so 0x1f ends in
  // `001f`.
  EXPECT_EQ(write(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9"), Style::compact),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(Writer, HandBuiltDocumentsEmbedParsedValues) {
  auto synthetic = parse(R"({"b":[1,2.5,"x"],"a":null})");
  ASSERT_TRUE(synthetic);
  // Without a record the caller sets the order: a key before each value in an object, and every
  // begin matched by its end. The writer adds the commas. The embedded value comes out with `a`
  // before `b` because nlohmann::json sorts its keys by default.
  Writer compact(Style::compact);
  compact.begin_object();
  compact.key("liveError");
  compact.string("e");
  compact.key("synthetic");
  compact.value(*synthetic);
  compact.end_object();
  EXPECT_EQ(compact.text(), R"({"liveError":"e","synthetic":{"a":null,"b":[1,2.5,"x"]}})");

  Writer indented(Style::indented);
  indented.begin_array();
  indented.integer(-1);
  // An empty object inside a list takes its own line but closes at once, giving `{}`.
  indented.begin_object();
  indented.end_object();
  indented.begin_object();
  indented.key("k");
  indented.boolean(true);
  indented.end_object();
  indented.end_array();
  EXPECT_EQ(indented.text(), "[\n  -1,\n  {},\n  {\n    \"k\": true\n  }\n]");
}

TEST(Writer, WrittenRecordsReadBackUnchanged) {
  Account a;
  a.username = "u\n\"x\"";
  a.registrar = {"h", 5061, Transport::wss, "wss://w", std::nullopt};
  a.expires_secs = 4294967295u;
  a.push = {"p", std::nullopt, "r"};
  a.media_security = Security::sdes_srtp_optional;
  a.rtp_tos = 255;
  a.codecs = {"opus", "PCMU"};
  a.codec_preference = Preference::g711;
  // Zero differs from the described default of 60, so taking 0 for an absent value would show up
  // as a changed text.
  a.invite_ring_timeout_secs = 0;
  a.instance_id = "\xf0\x9f\x98\x80";
  for (auto style : {Style::compact, Style::indented}) {
    auto back = read<Account>(write(a, style));
    ASSERT_TRUE(back) << back.error().message();
    // Account defines no equality, so the two records are compared through their compact text,
    // whichever style was read.
    EXPECT_EQ(write(*back, Style::compact), write(a, Style::compact));
  }
}

}  // namespace
}  // namespace vyn::json::test
