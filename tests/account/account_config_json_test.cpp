#include "core/account/account_config_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::account {
namespace {

constexpr std::string_view registrar_object =
    R"({"host":"pbx.example","port":5061,"transport":"tls","registrar_uri":"sip:pbx.example"})";

// The ten required members with `extra` spliced in first.
std::string account_text(std::string_view extra = "", std::string_view registrar = registrar_object,
                         std::string_view push = "{}") {
    return "{" + std::string(extra) + R"("username":"1001","display_name":"Ada","realm":"pbx.example",)" +
           R"("ha1":"0123456789abcdef0123456789abcdef","registrar":)" + std::string(registrar) +
           R"(,"expires_secs":3600,"push":)" + std::string(push) +
           R"(,"media_security":"sdes_srtp","local_rtp_port":0,"codecs":["opus","pcmu"]})";
}

std::string outcome(std::string_view text) {
    auto account = deserialize_account_config(text);
    return account ? std::string("accepted") : account.error().text();
}

TEST(AccountConfigJson, RequiredMembersOnlyTakeTheDefaults) {
    auto account = deserialize_account_config(account_text());
    ASSERT_TRUE(account.has_value()) << account.error().message();
    EXPECT_EQ(account->rtp_tos, 0);
    EXPECT_EQ(account->codec_preference, CodecPreference::automatic);
    EXPECT_EQ(account->invite_ring_timeout_secs, 60u);
    EXPECT_FALSE(account->instance_id);
    EXPECT_FALSE(account->app_version);
    EXPECT_FALSE(account->platform);
    EXPECT_EQ(account->registrar.transport, TransportKind::tls);
    EXPECT_FALSE(account->registrar.wss_url);
    EXPECT_FALSE(account->registrar.tls_server_name);
    EXPECT_EQ(account->push, PushParams{});
    EXPECT_EQ(account->media_security, MediaSecurityMode::sdes_srtp);
    EXPECT_EQ(account->codecs, (std::vector<std::string>{"opus", "pcmu"}));
}

TEST(AccountConfigJson, OptionalMembersAndSkippedKeys) {
    auto account = deserialize_account_config(account_text(
        R"("rtp_tos":46,"codec_preference":"g711","invite_ring_timeout_secs":0,"instance_id":"urn:x",)"
        R"("app_version":null,"platform":"linux","skipped":{"a":[1,{"b":null}]},"expires_secs_x":[],)"));
    ASSERT_TRUE(account.has_value()) << account.error().message();
    EXPECT_EQ(account->rtp_tos, 46);
    EXPECT_EQ(account->codec_preference, CodecPreference::g711);
    EXPECT_EQ(account->invite_ring_timeout_secs, 0u);
    EXPECT_EQ(account->instance_id, "urn:x");
    EXPECT_FALSE(account->app_version);
    EXPECT_EQ(account->platform, "linux");
}

TEST(AccountConfigJson, MemberRefusals) {
    struct Case {
        const char* what;
        std::string text;
        std::string outcome;
    };
    const Case cases[] = {
        {"camelCase keys are no account", R"({"username":"u","displayName":"d"})", "missing field `display_name`"},
        {"upper-case transport", account_text("", R"({"host":"h","port":1,"transport":"UDP","registrar_uri":"u"})"),
         "unknown variant, expected one of `udp`, `tcp`, `tls`, `wss`"},
        {"ws transport", account_text("", R"({"host":"h","port":1,"transport":"ws","registrar_uri":"u"})"),
         "unknown variant, expected one of `udp`, `tcp`, `tls`, `wss`"},
        {"transport as object", account_text("", R"({"host":"h","port":1,"transport":{"udp":null},"registrar_uri":"u"})"),
         "accepted"},
        {"rtp_tos 256", account_text(R"("rtp_tos":256,)"), "invalid value: integer `256`, expected u8"},
        {"push null", account_text("", registrar_object, "null"), "invalid type: null, expected struct PushParams"},
        {"push of two", account_text("", registrar_object, "[null,null]"),
         "invalid length 2, expected struct PushParams with 3 elements"},
        {"push of three nulls", account_text("", registrar_object, "[null,null,null]"), "accepted"},
        {"registrar of five", account_text("", R"(["h",1,"udp","sip:h",null])"), "accepted"},
        {"registrar of four", account_text("", R"(["h",1,"udp","sip:h"])"),
         "invalid length 4, expected struct RegistrarConfig with 6 elements"},
        {"registrar null", account_text("", "null"), "invalid type: null, expected struct RegistrarConfig"},
        {"same key twice, equal values", account_text(R"("realm":"pbx.example",)"), "duplicate field `realm`"},
        {"unknown codec preference", account_text(R"("codec_preference":"AUTO",)"),
         "unknown variant, expected one of `auto`, `opus`, `g711`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.what;
}

// A member replaced by another value, to test one field's reading in isolation.
std::string with_member(std::string_view key, std::string_view value) {
    std::string text = account_text();
    const std::string needle = "\"" + std::string(key) + "\":";
    const auto start = text.find(needle) + needle.size();
    const auto end = text[start] == '[' ? text.find(']', start) + 1 : text.find_first_of(",}", start);
    return text.replace(start, end - start, value);
}

TEST(AccountConfigJson, IntegerAndEnumerationRules) {
    struct Case {
        std::string_view key;
        std::string_view value;
        std::string outcome;
    };
    for (const auto& c : {
             Case{"local_rtp_port", "-1", "invalid value: integer `-1`, expected u16"},
             Case{"local_rtp_port", "65536", "invalid value: integer `65536`, expected u16"},
             Case{"expires_secs", "1.5", "invalid type: floating point `1.5`, expected u32"},
             Case{"expires_secs", "\"3600\"", "invalid type: string, expected u32"},
             Case{"expires_secs", "4294967296", "invalid value: integer `4294967296`, expected u32"},
             Case{"expires_secs", "0", "accepted"},
             Case{"media_security", "\"sdes-srtp\"",
                  "unknown variant, expected one of `cleartext_only`, `sdes_srtp`, `sdes_srtp_optional`"},
             Case{"media_security", R"({"sdes_srtp_optional":null})", "accepted"},
             Case{"codecs", "[]", "accepted"},
             Case{"codecs", "null", "invalid type: null, expected a sequence"},
             Case{"username", "null", "invalid type: null, expected a string"},
         }) {
        EXPECT_EQ(outcome(with_member(c.key, c.value)), c.outcome) << c.key << "=" << c.value;
    }
    EXPECT_EQ(outcome(account_text("", registrar_object, R"({"pn_provider":"apns","pn_param":null})")), "accepted");

    // The account keeps a short expiry as given; only installation floors the timing.
    auto account = deserialize_account_config(with_member("expires_secs", "30"));
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->expires_secs, 30u);
}

TEST(AccountConfigJson, ArrayForm) {
    const std::string first_eleven =
        R"("1001","Ada","pbx.example","0123456789abcdef0123456789abcdef",["h",5060,"udp","sip:h",null],3600,)"
        R"([null,null,null],"cleartext_only",0,0,["pcmu"])";
    auto account = deserialize_account_config("[" + first_eleven + "]");
    ASSERT_TRUE(account.has_value()) << account.error().message();
    EXPECT_EQ(account->codec_preference, CodecPreference::automatic);
    EXPECT_EQ(account->invite_ring_timeout_secs, 60u);
    EXPECT_EQ(account->registrar.host, "h");

    const std::string sixteen = first_eleven + R"(,"opus",45,"i","1.0","linux")";
    auto full = deserialize_account_config("[" + sixteen + "]");
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->platform, "linux");
    EXPECT_EQ(full->invite_ring_timeout_secs, 45u);

    const std::string ten = first_eleven.substr(0, first_eleven.rfind(','));
    EXPECT_EQ(outcome("[" + ten + "]"), "invalid length 10, expected struct AccountConfig with 16 elements");
    EXPECT_EQ(outcome("[" + sixteen + ",null]"), "trailing characters");
}

TEST(AccountConfigJson, NestedReaders) {
    auto registrar = deserialize_registrar_config(R"(["h",5060,"wss","sip:h","wss://h/ws","pbx.example"])");
    ASSERT_TRUE(registrar.has_value());
    EXPECT_EQ(registrar->tls_server_name, "pbx.example");
    EXPECT_EQ(registrar->wss_url, "wss://h/ws");
    auto push = deserialize_push_params(R"({"pn_prid":"x"})");
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ(push->pn_prid, "x");
    EXPECT_FALSE(push->pn_provider);
}

}  // namespace
}  // namespace vyn::account

namespace vyn::account {
namespace {

TEST(AccountWords, JsonWordsAndDisplayForms) {
    EXPECT_EQ(transport_kind_word(TransportKind::wss), "wss");
    EXPECT_EQ(transport_kind_display(TransportKind::tls), "Tls");
    EXPECT_EQ(transport_kind_display(TransportKind::udp), "Udp");
    EXPECT_EQ(media_security_mode_word(MediaSecurityMode::sdes_srtp_optional), "sdes_srtp_optional");
    EXPECT_EQ(codec_preference_word(CodecPreference::automatic), "auto");
}

}  // namespace
}  // namespace vyn::account
