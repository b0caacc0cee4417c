// Account-like record: nested records in both forms, enumerations in both of
// their forms, defaults of optional fields, and the refusals with their places.

#include <gtest/gtest.h>

#include "tests/json/read_support.hpp"
#include "tests/json/test_records.hpp"

namespace vyn::json::test {
namespace {

// An empty fixture whose own name keeps these refusals apart from other suites. One test body
// serves the three tables below.
class AccountRefused : public ::testing::TestWithParam<FailCase> {};

TEST_P(AccountRefused, WithTheReadersTextAndPlace) {
  auto r = read<Account>(GetParam().text);
  // error() is read next, so an input that is accepted by mistake must stop the case here and show
  // its text.
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  // Compares the whole message, so the line and column are part of what is fixed.
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// The registrar member up to its transport value: 48 bytes of line 2.
std::string transport(std::string_view value) {
  // The second argument leaves the helper's own registrar out; otherwise the key would be there
  // twice and be refused as a duplicate. The value starts at column 49, which is the base for the
  // columns in EnumerationWords.
  return account(std::string(R"("registrar":{"host":"h","port":5060,"transport":)") + std::string(value) + "}",
                 {"registrar"});
}

// Shared by the refusals that list the accepted words, so a new transport word has to be added
// here, in the reader's order.
constexpr const char* kTransports = "expected one of `udp`, `tcp`, `tls`, `wss`";

INSTANTIATE_TEST_SUITE_P(
    ObjectForm, AccountRefused,
    ::testing::Values(
        FailCase{"other_records_keys", R"({"username":"u","registrarHost":"h","expiresSecs":3600})",
                 "missing field `registrar` at line 1 column 55"},
        FailCase{"without_push", account(R"("rtp_tos":1)", {"push"}), "missing field `push` at line 2 column 12"},
        FailCase{"push_null", account(R"("push":null)", {"push"}),
                 "invalid type: null, expected struct Push at line 2 column 11"},
        FailCase{"registrar_as_text", account(R"("registrar":"h")", {"registrar"}),
                 "invalid type: string, expected struct Registrar at line 2 column 15"},
        FailCase{"u8_out_of_range", account(R"("rtp_tos":256)"), "invalid value: integer `256`, expected u8 at line 2 column 13"},
        FailCase{"negative_port", account(R"("registrar":{"host":"h","port":-1,"transport":"udp"})", {"registrar"}),
                 "invalid value: integer `-1`, expected u16 at line 2 column 33"},
        FailCase{"fractional_expiry", account(R"("expires_secs":1.5)", {"expires_secs"}),
                 "invalid type: floating point `1.5`, expected u32 at line 2 column 18"},
        FailCase{"nested_missing_field", account(R"("registrar":{"host":"h","transport":"udp"})", {"registrar"}),
                 "missing field `port` at line 2 column 42"},
        FailCase{"same_key_same_value", account(R"("username":"u")"), "duplicate field `username` at line 2 column 10"},
        FailCase{"registrar_array_of_three", account(R"("registrar":["h",5060,"udp"])", {"registrar"}),
                 "invalid length 3, expected struct Registrar with 5 elements at line 2 column 28"},
        FailCase{"push_array_of_two", account(R"("push":[null,null])", {"push"}),
                 "invalid length 2, expected struct Push with 3 elements at line 2 column 18"}));

INSTANTIATE_TEST_SUITE_P(
    EnumerationWords, AccountRefused,
    ::testing::Values(
        FailCase{"upper_case_word", transport(R"("UDP")"),
                 std::string("unknown variant, ") + kTransports + " at line 2 column 53"},
        FailCase{"word_of_another_mapping", transport(R"("ws")"),
                 std::string("unknown variant, ") + kTransports + " at line 2 column 52"},
        FailCase{"hyphenated_word", account(R"("media_security":"sdes-srtp")", {"media_security"}),
                 "unknown variant, expected one of `cleartext_only`, `sdes_srtp`, `sdes_srtp_optional` at line 2 "
                 "column 28"},
        FailCase{"unknown_word_as_key", transport(R"({"UDP":null})"),
                 std::string("unknown variant, ") + kTransports + " at line 2 column 54"},
        FailCase{"object_value_not_null", transport(R"({"udp":1})"),
                 "invalid type: integer `1`, expected unit at line 2 column 56"},
        FailCase{"object_of_two_words", transport(R"({"udp":null,"tcp":null})"), "expected value at line 2 column 59"},
        FailCase{"empty_object", transport("{}"), "expected value at line 2 column 50"},
        FailCase{"object_without_colon", transport(R"({"udp"})"), "expected `:` at line 2 column 55"},
        FailCase{"number_key", transport("{1:null}"),
                 "invalid type: integer `1`, expected variant identifier at line 2 column 50"},
        FailCase{"number", transport("5"), "expected value at line 2 column 49"},
        FailCase{"null", transport("null"), "expected value at line 2 column 49"},
        FailCase{"eof", R"({"registrar":{"host":"h","port":5060,"transport":)",
                 "EOF while parsing a value at line 1 column 49"}));

// Both short arrays report length 6, though the second holds only five elements. Its sixth
// position has a default and is filled in, so reading stops at the seventh, the required codec
// list, and the number is that of the positions passed. The brackets close at columns 68 and 66.
// An eleventh element is refused at its first byte, column 92, not at the comma before it.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, AccountRefused,
    ::testing::Values(
        FailCase{"ends_before_required_position",
                 R"(["u",["h",5060,"udp",null],3600,[null,null,null],"cleartext_only",0])",
                 "invalid length 6, expected struct Account with 10 elements at line 1 column 68"},
        FailCase{"ends_before_defaulted_then_required",
                 R"(["u",["h",5060,"udp",null],3600,[null,null,null],"cleartext_only"])",
                 "invalid length 6, expected struct Account with 10 elements at line 1 column 66"},
        FailCase{"one_element_too_many",
                 R"(["u",["h",5060,"udp",null],3600,[null,null,null],"cleartext_only",0,["opus"],"g711",30,"i","x"])",
                 "trailing characters at line 1 column 92"}));

TEST(AccountReader, RequiredKeysOnlyGiveTheDeclaredDefaults) {
  auto r = read<Account>(account(""));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rtp_tos, 0);
  // The member's own initialiser is not the declared default.
  EXPECT_EQ(r->codec_preference, Preference::automatic);
  // Like the preference above, this is filled in by the reader, because the text holds no such
  // key.
  EXPECT_EQ(r->invite_ring_timeout_secs, 60u);
  EXPECT_EQ(r->instance_id, std::nullopt);
  // The helper's registrar names neither of these two keys; an absent optional key reads as no
  // value.
  EXPECT_EQ(r->registrar.wss_url, std::nullopt);
  EXPECT_EQ(r->registrar.tls_server_name, std::nullopt);
  EXPECT_EQ(r->push.pn_provider, std::nullopt);
  // This one is no default: the helper writes the key itself, which is why a test that replaces it
  // has to leave it out first.
  EXPECT_EQ(r->media_security, Security::sdes_srtp);
}

TEST(AccountReader, EnumerationFromWordOrFromSingleKeyObject) {
  struct Case {
    const char* value;
    Transport expected;
  };
  // The third form has blanks around and inside the braces, which must make no difference.
  for (const auto& c : {Case{R"("udp")", Transport::udp}, Case{R"({"udp":null})", Transport::udp},
                        Case{R"( { "wss" : null } )", Transport::wss}, Case{R"("tls")", Transport::tls}}) {
    SCOPED_TRACE(c.value);
    // The word is read inside a complete account, so the enumeration is reached through the nested
    // registrar as in real input.
    auto r = read<Account>(transport(c.value));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->registrar.transport, c.expected);
  }
}

TEST(AccountReader, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*check)(const Account&);
  };
  // In the case with unknown keys, a "registrar" sits inside a skipped value. It must neither
  // count as a repeat of the real key nor replace its value.
  const Case cases[] = {
      {"small_expiry_kept", account(R"("expires_secs":30)", {"expires_secs"}),
       [](const Account& a) { EXPECT_EQ(a.expires_secs, 30u); }},
      {"push_array_of_nulls", account(R"("push":[null,null,null])", {"push"}),
       [](const Account& a) { EXPECT_EQ(a.push.pn_prid, std::nullopt); }},
      {"push_values", account(R"("push":{"pn_prid":"p","pn_param":null})", {"push"}),
       [](const Account& a) {
         // pn_provider is absent from this object, which is accepted; the array form of the same
         // record needs all three positions.
         EXPECT_EQ(a.push.pn_prid, "p");
         EXPECT_EQ(a.push.pn_param, std::nullopt);
       }},
      {"registrar_array_of_four", account(R"("registrar":["h",5060,"tcp",null])", {"registrar"}),
       [](const Account& a) {
         // Four elements are the fewest here: the fourth must be present, even as null, while the
         // fifth may be left off.
         EXPECT_EQ(a.registrar.transport, Transport::tcp);
         EXPECT_EQ(a.registrar.tls_server_name, std::nullopt);
       }},
      {"registrar_array_of_five", account(R"("registrar":["h",5061,"tls","wss://w","name"])", {"registrar"}),
       [](const Account& a) {
         EXPECT_EQ(a.registrar.wss_url, "wss://w");
         EXPECT_EQ(a.registrar.tls_server_name, "name");
       }},
      {"unknown_key_with_nested_value", account(R"("extra":{"a":[{"b":[]}]},"more":[[1],{"registrar":null}])"),
       [](const Account& a) { EXPECT_EQ(a.registrar.host, "h"); }},
      {"optional_values", account(R"("codec_preference":{"g711":null},"invite_ring_timeout_secs":0,"instance_id":"i")"),
       [](const Account& a) {
         EXPECT_EQ(a.codec_preference, Preference::g711);
         // An explicit 0 is kept and not taken as a request for the default of 60.
         EXPECT_EQ(a.invite_ring_timeout_secs, 0u);
         EXPECT_EQ(a.instance_id, "i");
       }},
      {"shortest_array", R"(["u",["h",5060,"udp",null],3600,[null,null,null],"cleartext_only",0,["opus"]])",
       [](const Account& a) {
         // Seven elements end with the required codec list, and the three positions after it get
         // the same defaults as absent keys do.
         EXPECT_EQ(a.codec_preference, Preference::automatic);
         EXPECT_EQ(a.invite_ring_timeout_secs, 60u);
         EXPECT_EQ(a.instance_id, std::nullopt);
         EXPECT_EQ(a.codecs, std::vector<std::string>{"opus"});
       }},
      {"full_array",
       R"(["u",{"host":"h","port":1,"transport":"wss"},0,{},"sdes_srtp_optional",46,[],"opus",90,"i"])",
       [](const Account& a) {
         // Forms may be mixed: inside the outer array, the registrar and push are written as
         // objects, and the empty push object is accepted.
         EXPECT_EQ(a.registrar.transport, Transport::wss);
         EXPECT_EQ(a.media_security, Security::sdes_srtp_optional);
         EXPECT_EQ(a.rtp_tos, 46);
         EXPECT_EQ(a.codec_preference, Preference::opus);
         EXPECT_EQ(a.invite_ring_timeout_secs, 90u);
       }},
  };
  for (const auto& c : cases) {
    // Names the table row in a failure, including failures raised inside the check function.
    SCOPED_TRACE(c.name);
    auto r = read<Account>(c.text);
    // check() dereferences the result, so a refused text has to stop the test first.
    ASSERT_TRUE(r) << r.error().message();
    c.check(*r);
  }
}

}  // namespace
}  // namespace vyn::json::test
