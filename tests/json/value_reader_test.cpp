// Reading from an already parsed value: same rules, no places, members in the
// byte order of their keys, no repeated keys.

#include <gtest/gtest.h>

#include "tests/json/read_support.hpp"
#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

// The check is EXPECT rather than ASSERT, since a fatal assertion returns without a value and does
// not compile in a function that returns one. When parsing fails the caller goes on with a null
// document.
nlohmann::json parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << v.error().message();
  return v ? *v : nlohmann::json();
}

TEST(ValueReader, RefusalsCarryNoPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // With `ha1` and `codecs` both missing, `ha1` is named because it is declared earlier. A default
  // covers a missing key but not a null. An Endpoint array of two ends before the required port;
  // one of six fills all five fields and is refused for the leftover element, hence the different
  // message.
  const Case cases[] = {
      {"empty_object", "{}", "missing field `username`"},
      {"first_missing_in_declaration_order", document("", {"codecs", "ha1"}), "missing field `ha1`"},
      {"u16_out_of_range", document(R"("registrarPort":70000)", {"registrarPort"}),
       "invalid value: integer `70000`, expected u16"},
      {"fraction", document(R"("expiresSecs":3600.0)", {"expiresSecs"}),
       "invalid type: floating point `3600.0`, expected u32"},
      {"null_for_defaulted", document(R"("rtpTos":null)"), "invalid type: null, expected u8"},
      // Keys are taken in byte order: codecs before version.
      {"first_failure_in_key_order", document(R"("version":"2","codecs":1)", {"codecs"}),
       "invalid type: integer `1`, expected a sequence"},
      {"entry_as_string", document(R"("endpoints":{"a":"udp"})"), "invalid type: string, expected struct Endpoint"},
      {"entry_array_of_two", document(R"("endpoints":{"a":["udp","h"]})"),
       "invalid length 2, expected struct Endpoint with 5 elements"},
      {"entry_array_of_six", document(R"("endpoints":{"a":["udp","h",1,null,null,"x"]})"),
       "invalid length 6, expected fewer elements in array"},
      {"document_as_string", R"("abc")", "invalid type: string, expected struct Document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = from_value<Document>(parsed(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // The error itself must report having no place, not merely leave it out of the message.
    EXPECT_FALSE(r.error().has_position());
  }
}

TEST(ValueReader, EnumerationForms) {
  // `host` and `port` are valid, so the transport alone decides the outcome.
  auto registrar = [](nlohmann::json transport) {
    return nlohmann::json{{"host", "h"}, {"port", 5060}, {"transport", std::move(transport)}};
  };
  struct Case {
    const char* name;
    nlohmann::json transport;
    std::string message;
  };
  // A word may stand as a string or as the sole key of an object whose value is null. Brace lists
  // of string-led pairs become objects in nlohmann::json, so `two_words` has two keys. Matching is
  // case-sensitive: `UDP` is unknown.
  const Case refused[] = {
      {"number", 5, "invalid type: integer `5`, expected string or map"},
      {"null", nullptr, "invalid type: null, expected string or map"},
      {"empty_object", nlohmann::json::object(), "invalid value: map, expected map with a single key"},
      {"two_words", {{"udp", nullptr}, {"tcp", nullptr}}, "invalid value: map, expected map with a single key"},
      {"value_not_null", {{"udp", 1}}, "invalid type: integer `1`, expected unit"},
      {"unknown_word", "UDP", "unknown variant, expected one of `udp`, `tcp`, `tls`, `wss`"},
      {"unknown_word_as_key", {{"ws", nullptr}}, "unknown variant, expected one of `udp`, `tcp`, `tls`, `wss`"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = from_value<Registrar>(registrar(c.transport));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto word = from_value<Registrar>(registrar("tls"));
  ASSERT_TRUE(word) << word.error().message();
  EXPECT_EQ(word->transport, Transport::tls);
  auto object = from_value<Registrar>(registrar({{"wss", nullptr}}));
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->transport, Transport::wss);
}

TEST(ValueReader, RepeatedKeyInTheTextGivesItsLastValue) {
  const std::string text = document(R"("realm":"s")");
  auto strict = read<Document>(text);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "duplicate field `realm`");
  auto r = from_value<Document>(parsed(text));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->realm, "s");
}

TEST(ValueReader, AcceptsWhatTheTextReaderAccepts) {
  // Entry `a` is an array that ends after the port, so its `uri` stays absent; `b` is an object;
  // the unknown `x` is skipped.
  auto r = from_value<Document>(parsed(document(R"("endpoints":{"a":["udp","h",5060],"b":{"transport":"tcp","host":"k","port":1,"uri":"sip:k"}},"x":[{}])")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->endpoints->at("a").host, "h");
  EXPECT_EQ(r->endpoints->at("a").uri, std::nullopt);
  EXPECT_EQ(r->endpoints->at("b").uri, "sip:k");
  EXPECT_EQ(r->rtp_tos, 0);
  EXPECT_EQ(r->history_path, "");

  // Values built in code hold non-negative integers as signed numbers.
  nlohmann::json built = {{"master_key", {1, 2, 3}}, {"lifetime", 10}, {"started_at", -5}, {"level", 1}};
  // `lifetime` is u64 but its 10 is stored as signed, so the reader must go by the value and not
  // by the stored kind. `level` takes the integer 1 as 1.0.
  auto keys = from_value<Keys>(built);
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->master_key, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(keys->lifetime, 10u);
  EXPECT_EQ(keys->started_at, -5);
  EXPECT_EQ(keys->level, 1.0);
}

}  // namespace
}  // namespace vyn::json::test
