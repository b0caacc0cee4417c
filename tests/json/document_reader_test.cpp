// Object and array form of a provisioning-like document: the texts, with their
// places, of every way a read fails, and what each accepted form yields.

#include <gtest/gtest.h>

#include "tests/json/read_support.hpp"
#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

// Ties the tables below to the Document record. The suite name must differ from the fixtures of
// other records in the same binary.
class DocumentRefused : public ::testing::TestWithParam<FailCase> {};

// Runs once per row of both tables; the row's name becomes part of the test name, so names must be
// unique within a table.
TEST_P(DocumentRefused, WithTheReadersTextAndPlace) {
  auto r = read<Document>(GetParam().text);
  // Shows the input when a text is accepted by mistake, and stops before error() is read from a
  // good result.
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  EXPECT_EQ(r.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    ObjectForm, DocumentRefused,
    ::testing::Values(
        FailCase{"empty_object", "{}", "missing field `username` at line 1 column 2"},
        FailCase{"first_missing_in_declaration_order", document(R"("rtpTos":1)", {"codecs", "ha1"}),
                 "missing field `ha1` at line 2 column 11"},
        FailCase{"integer_as_string", document(R"("version":"2")"),
                 "invalid type: string, expected u32 at line 2 column 13"},
        FailCase{"u16_out_of_range", document(R"("registrarPort":70000)", {"registrarPort"}),
                 "invalid value: integer `70000`, expected u16 at line 2 column 21"},
        FailCase{"integer_with_fraction", document(R"("expiresSecs":3600.0)", {"expiresSecs"}),
                 "invalid type: floating point `3600.0`, expected u32 at line 2 column 20"},
        FailCase{"integer_with_exponent", document(R"("expiresSecs":36e2)", {"expiresSecs"}),
                 "invalid type: floating point `3600.0`, expected u32 at line 2 column 18"},
        FailCase{"negative_unsigned", document(R"("expiresSecs":-1)", {"expiresSecs"}),
                 "invalid value: integer `-1`, expected u32 at line 2 column 16"},
        FailCase{"u8_out_of_range", document(R"("rtpTos":256)"),
                 "invalid value: integer `256`, expected u8 at line 2 column 12"},
        FailCase{"null_for_defaulted_field", document(R"("rtpTos":null)"),
                 "invalid type: null, expected u8 at line 2 column 13"},
        FailCase{"null_for_required_text", document(R"("realm":null)", {"realm"}),
                 "invalid type: null, expected a string at line 2 column 12"},
        FailCase{"boolean_as_string", document(R"("turnRelayAvailable":"true")", {"turnRelayAvailable"}),
                 "invalid type: string, expected a boolean at line 2 column 27"},
        FailCase{"key_twice", document(R"("realm":"s")"), "duplicate field `realm` at line 2 column 7"},
        FailCase{"key_twice_first_null", document(R"("wssUrl":null,"wssUrl":"w")"),
                 "duplicate field `wssUrl` at line 2 column 22"},
        FailCase{"key_twice_same_value", document(R"("ha1":"h")"), "duplicate field `ha1` at line 2 column 5"},
        FailCase{"key_in_other_case_is_skipped", document(R"("Username":"u")", {"username"}),
                 "missing field `username` at line 2 column 15"},
        FailCase{"entry_as_string", document(R"("endpoints":{"a":"udp"})"),
                 "invalid type: string, expected struct Endpoint at line 2 column 22"},
        FailCase{"entry_array_of_two", document(R"("endpoints":{"a":["udp","h"]})"),
                 "invalid length 2, expected struct Endpoint with 5 elements at line 2 column 28"},
        FailCase{"entry_array_of_six", document(R"("endpoints":{"a":["udp","h",1,null,null,"x"]})"),
                 "trailing characters at line 2 column 41"},
        FailCase{"entry_without_port", document(R"("endpoints":{"a":{"transport":"udp","host":"h"}})"),
                 "missing field `port` at line 2 column 47"},
        FailCase{"entry_key_twice", document(R"("endpoints":{"a":{"host":null,"host":"h"}})"),
                 "invalid type: null, expected a string at line 2 column 29"},
        FailCase{"entry_optional_key_twice", document(R"("endpoints":{"a":{"uri":null,"uri":"h"}})"),
                 "duplicate field `uri` at line 2 column 34"},
        FailCase{"endpoints_as_array", document(R"("endpoints":[])"),
                 "invalid type: sequence, expected a map at line 2 column 12"},
        FailCase{"list_holding_a_number", document(R"("codecs":["opus",1])", {"codecs"}),
                 "invalid type: integer `1`, expected a string at line 2 column 18"},
        FailCase{"list_as_null", document(R"("codecs":null)", {"codecs"}),
                 "invalid type: null, expected a sequence at line 2 column 13"},
        FailCase{"document_as_string", R"("abc")", "invalid type: string, expected struct Document at line 1 column 5"},
        FailCase{"document_as_number", "17", "invalid type: integer `17`, expected struct Document at line 1 column 2"},
        FailCase{"document_as_null", " null", "invalid type: null, expected struct Document at line 1 column 5"},
        FailCase{"document_as_true", "true", "invalid type: boolean `true`, expected struct Document at line 1 column 4"},
        FailCase{"trailing_text", document("") + "\n  x", "trailing characters at line 2 column 3"},
        FailCase{"second_value", document("") + " {}", "trailing characters at line 1 column 124"},
        FailCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        FailCase{"blank_text", " \t ", "EOF while parsing a value at line 1 column 3"},
        FailCase{"blank_lines", "\n\n", "EOF while parsing a value at line 3 column 0"}));

// Twelve elements is the shortest array: positions 3 to 9 and 11 are required.
const std::string kTwelve = R"([null,null,null,"u","r","h",5060,null,3600,["opus"],0,true])";

// The reported length is the position of the first required element that is absent, not the number
// given. "[]" and "[null]" both say 3, since positions 0 to 2 may be left off and position 3 is
// the user name. Seven elements fail at position 7, the wssUrl, which may be absent as a key but
// not as an array position. The fourteenth element is refused at its first byte, column 64, and
// the trailing comma at the bracket behind it, column 60.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, DocumentRefused,
    ::testing::Values(
        FailCase{"one_element", "[null]", "invalid length 3, expected struct Document with 13 elements at line 1 column 6"},
        FailCase{"stops_before_optional_position",
                 R"([null,null,null,"u","r","h",5060])",
                 "invalid length 7, expected struct Document with 13 elements at line 1 column 33"},
        FailCase{"eleven_elements", R"([null,null,null,"u","r","h",5060,null,3600,["opus"],0])",
                 "invalid length 11, expected struct Document with 13 elements at line 1 column 54"},
        FailCase{"fourteen_elements", R"([null,null,null,"u","r","h",5060,null,3600,["opus"],0,true,"p","x"])",
                 "trailing characters at line 1 column 64"},
        FailCase{"element_of_wrong_type", R"(["2",null,null,"u","r","h",5060,null,3600,["opus"],0,true])",
                 "invalid type: string, expected u32 at line 1 column 4"},
        FailCase{"trailing_comma", R"([null,null,null,"u","r","h",5060,null,3600,["opus"],0,true,])",
                 "trailing comma at line 1 column 60"},
        FailCase{"empty_array", "[]", "invalid length 3, expected struct Document with 13 elements at line 1 column 2"}));

// The counterpart to the refusals: each optional field takes its default when the text has only
// the required keys.
TEST(DocumentReader, OnlyRequiredKeysGiveTheDefaults) {
  auto r = read<Document>(document(""));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->version, std::nullopt);
  EXPECT_EQ(r->domain, std::nullopt);
  // No map at all, which stays distinct from an empty map, as a case further down shows.
  EXPECT_FALSE(r->endpoints.has_value());
  EXPECT_EQ(r->wss_url, std::nullopt);
  EXPECT_EQ(r->rtp_tos, 0);
  EXPECT_EQ(r->history_path, "");
  // From here on the values come from the helper's own text and not from defaults, so a change in
  // the helper shows up here.
  EXPECT_EQ(r->username, "u");
  EXPECT_EQ(r->registrar_port, 5060);
  EXPECT_EQ(r->expires_secs, 3600u);
  EXPECT_EQ(r->codecs, std::vector<std::string>{"opus"});
  EXPECT_TRUE(r->relay);
}

TEST(DocumentReader, AcceptedObjectForms) {
  struct Case {
    const char* name;
    std::string text;
    // Receives a successfully read document, so it can look at the fields directly.
    void (*check)(const Document&);
  };
  const Case cases[] = {
      {"null_version", document(R"("version":null)"), [](const Document& d) { EXPECT_EQ(d.version, std::nullopt); }},
      {"version", document(R"("version":2)"), [](const Document& d) { EXPECT_EQ(d.version, 2u); }},
      {"port_zero", document(R"("registrarPort":0)", {"registrarPort"}),
       [](const Document& d) { EXPECT_EQ(d.registrar_port, 0); }},
      {"u32_max", document(R"("expiresSecs":4294967295)", {"expiresSecs"}),
       [](const Document& d) { EXPECT_EQ(d.expires_secs, 4294967295u); }},
      {"empty_list", document(R"("codecs":[])", {"codecs"}), [](const Document& d) { EXPECT_TRUE(d.codecs.empty()); }},
      {"list_keeps_order", document(R"("codecs":["b","a","b"])", {"codecs"}),
       [](const Document& d) { EXPECT_EQ(d.codecs, (std::vector<std::string>{"b", "a", "b"})); }},
      {"empty_map_is_not_no_map", document(R"("endpoints":{})"),
       [](const Document& d) {
         // The map is dereferenced on the next line, so its presence has to be certain first.
         ASSERT_TRUE(d.endpoints.has_value());
         EXPECT_TRUE(d.endpoints->empty());
       }},
      {"entry_as_array_of_three", document(R"("endpoints":{"a":["tls","h",5061]})"),
       [](const Document& d) {
         // Three elements suffice for an entry; the fourth and fifth read as no value. The object
         // form of an entry needs the same three.
         const auto& e = d.endpoints->at("a");
         EXPECT_EQ(e.transport, "tls");
         EXPECT_EQ(e.port, 5061);
         EXPECT_EQ(e.uri, std::nullopt);
         EXPECT_EQ(e.url, std::nullopt);
       }},
      {"later_entry_replaces_earlier",
       document(R"("endpoints":{"a":{"transport":"udp","host":"one","port":1},"a":["tcp","two",2,"sip:x"]})"),
       [](const Document& d) {
         // Map keys follow another rule than record fields: a repeated entry is no error, and the
         // last one wins.
         ASSERT_EQ(d.endpoints->size(), 1u);
         EXPECT_EQ(d.endpoints->at("a").host, "two");
         // The second entry is in array form and the first in object form, so the replacement does
         // not depend on how either is written.
         EXPECT_EQ(d.endpoints->at("a").uri, "sip:x");
       }},
      {"unknown_keys_skipped_whatever_their_value",
       document(R"("x":{"y":[1,{"z":null}],"realm":"no"},"y":[[],{}],"z":-1.5e3,"w":"\"\u0041")"),
       [](const Document& d) { EXPECT_EQ(d.realm, "r"); }},
      {"unknown_key_may_repeat", document(R"("x":1,"x":2)"), [](const Document& d) { EXPECT_EQ(d.realm, "r"); }},
      {"text_taken_exactly", document(R"("realm":" A\tb\u00e9\ud83d\ude00 ")", {"realm"}),
       [](const Document& d) { EXPECT_EQ(d.realm, " A\tb\xc3\xa9\xf0\x9f\x98\x80 "); }},
      {"whitespace_everywhere",
       " \r\n{ \"username\" : \"u\" ,\"realm\":\"r\",\"ha1\":\"h\",\"registrarPort\":\t5060,\"expiresSecs\":3600,"
       "\"codecs\":[ \"opus\" ] ,\"turnRelayAvailable\":false } \n",
       [](const Document& d) { EXPECT_FALSE(d.relay); }},
  };
  for (const auto& c : cases) {
    // Puts the row's name into any failure, also one raised inside the check function.
    SCOPED_TRACE(c.name);
    auto r = read<Document>(c.text);
    // The check dereferences the result, so a refusal ends the test here with the reader's
    // message.
    ASSERT_TRUE(r) << r.error().message();
    c.check(*r);
  }
}

TEST(DocumentReader, AcceptedArrayForms) {
  // The same shortest text that the refusal table extends by two elements and shortens by one.
  auto twelve = read<Document>(kTwelve);
  ASSERT_TRUE(twelve) << twelve.error().message();
  EXPECT_EQ(twelve->username, "u");
  // The thirteenth position is left off and gets its default, while the twelfth, just before it,
  // is read from the text.
  EXPECT_EQ(twelve->history_path, "");
  EXPECT_TRUE(twelve->relay);

  // All thirteen positions carry a value different from null, so a mix-up between neighbouring
  // positions would show in the checks or fail as a type error.
  auto full = read<Document>(
      R"([2,"d",{"a":["udp","h",1]},"u","r","h",5060,"wss://w",3600,["opus"],7,false,"/history"])");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->version, 2u);
  EXPECT_EQ(full->domain, "d");
  // The map inside the outer array holds an entry that is itself an array, so both forms nest in
  // each other.
  EXPECT_EQ(full->endpoints->at("a").host, "h");
  EXPECT_EQ(full->wss_url, "wss://w");
  // 7 differs from the default of 0, which proves that the element was read.
  EXPECT_EQ(full->rtp_tos, 7);
  EXPECT_EQ(full->history_path, "/history");
}

}  // namespace
}  // namespace vyn::json::test
