/*
 * Feeds JSON text to the provisioning reader and compares the resulting document or error text.
 * The document() helper builds a valid object with room for extra members, and refusal() reduces a
 * read to one string, so accepted and refused inputs share the same tables. The same fields are
 * also read from an already parsed value and from a positional array, where the rules for
 * repeated, missing and badly typed members differ. Expected columns are counted from the helper's
 * exact text, so changing a literal in it moves several of them.
 */
#include "core/account/provisioning_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::account {
namespace {

// The 13 required members, one per line, with `extra` spliced in before the first.
std::string document(std::string_view extra = "") {
    // The extra text has to end in a comma, because the username member follows directly. It
    // starts at column 2 and is read before the regular members: with "realm":"first", in front,
    // the regular realm becomes the second occurrence and is the one refused.
    return "{" + std::string(extra) +
           R"("username":"1001","displayName":"Ada","realm":"pbx.example",)"
           R"("ha1":"0123456789abcdef0123456789abcdef","registrarHost":"pbx.example","registrarPort":5060,)"
           R"("transport":"udp","registrarUri":"sip:pbx.example","expiresSecs":3600,"codecs":["opus"],)"
           R"("mediaSecurity":"sdes-srtp","mediaSecurityReason":"policy","turnRelayAvailable":true})";
}

// Folds both results into one string so that a table row can hold either. The error's message()
// includes the line and column when the reader works on text.
std::string refusal(std::string_view text) {
    auto doc = deserialize_provisioning(text);
    return doc ? std::string("accepted") : doc.error().message();
}

TEST(ProvisioningJson, RequiredMembersOnly) {
    auto doc = deserialize_provisioning(document());
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_FALSE(doc->version);
    EXPECT_FALSE(doc->domain);
    EXPECT_FALSE(doc->proxy);
    EXPECT_FALSE(doc->transports);
    EXPECT_FALSE(doc->endpoints);
    EXPECT_FALSE(doc->credentialsFlow);
    EXPECT_FALSE(doc->deviceId);
    EXPECT_FALSE(doc->wssUrl);
    EXPECT_FALSE(doc->codecPreference);
    EXPECT_FALSE(doc->inviteRingTimeoutSecs);
    EXPECT_FALSE(doc->apiBase);
    EXPECT_FALSE(doc->connectHost);
    EXPECT_FALSE(doc->instanceId);
    EXPECT_FALSE(doc->appVersion);
    EXPECT_FALSE(doc->platform);
    // These four are plain values with defaults, not optionals: absence gives 0 or an empty
    // string, while an explicit null is refused, as the refusal table shows.
    EXPECT_EQ(doc->rtpTos, 0);
    EXPECT_EQ(doc->historyPath, "");
    EXPECT_EQ(doc->voicemailPath, "");
    EXPECT_EQ(doc->phonebookPath, "");
    EXPECT_EQ(doc->username, "1001");
    EXPECT_EQ(doc->registrarPort, 5060);
    EXPECT_EQ(doc->codecs, std::vector<std::string>{"opus"});
    EXPECT_TRUE(doc->turnRelayAvailable);
}

TEST(ProvisioningJson, EveryOptionalMember) {
    // The unknown member holds nested containers and a null, so the reader has to skip a complete
    // value to stay aligned with the next key. The ring timeout of 0 must come back as a present
    // 0, distinct from absent.
    auto doc = deserialize_provisioning(document(
        R"("version":2,"domain":"d","proxy":"p","transports":["udp","tls"],"credentialsFlow":"f","deviceId":"dev",)"
        R"("wssUrl":"wss://x","rtpTos":184,"codecPreference":"opus","inviteRingTimeoutSecs":0,"apiBase":"https://a",)"
        R"("historyPath":"/h","voicemailPath":"/v","phonebookPath":"/p","connectHost":"192.0.2.1",)"
        R"("instanceId":"i","appVersion":"1.0","platform":"linux","unknown":{"nested":[1,{"x":null}]},)"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->version, 2u);
    EXPECT_EQ(doc->transports, (std::vector<std::string>{"udp", "tls"}));
    EXPECT_EQ(doc->rtpTos, 184);
    EXPECT_EQ(doc->inviteRingTimeoutSecs, 0u);
    EXPECT_EQ(doc->phonebookPath, "/p");
    EXPECT_EQ(doc->platform, "linux");
}

// Pins the wording, the position and which error wins when several apply. With ha1 and codecs both
// missing, ha1 is named, so the order follows the fields and not the alphabet. A wrongly cased key
// counts as unknown, which leaves username missing.
TEST(ProvisioningJson, RefusalsOfTheDocument) {
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;
    };
    // Columns count from 1 and point at the last character consumed. In {"version":"2", the key
    // fills columns 2 to 10, the colon is 11 and the value 12 to 14, hence 14. A missing field is
    // reported at the closing brace, a duplicate at the closing quote of the second key before its
    // value is read. Trailing text is reported at its first character: the base document has 326
    // characters and a blank follows, so the brace is at 328.
    const Case cases[] = {
        {"empty object", "{}", "missing field `username` at line 1 column 2"},
        {"ha1 and codecs missing names ha1",
         R"({"username":"u","displayName":"d","realm":"r","registrarHost":"h","registrarPort":1,"transport":"udp",)"
         R"("registrarUri":"sip:h","expiresSecs":1,"mediaSecurity":"m","mediaSecurityReason":"r","turnRelayAvailable":false})",
         "missing field `ha1` at line 1 column 214"},
        {"version as string", document(R"("version":"2",)"), "invalid type: string, expected u32 at line 1 column 14"},
        {"port above u16", document(R"("registrarPort":70000,)"),
         "invalid value: integer `70000`, expected u16 at line 1 column 22"},
        {"expires with fraction", document(R"("expiresSecs":3600.0,)"),
         "invalid type: floating point `3600.0`, expected u32 at line 1 column 21"},
        {"tos 256", document(R"("rtpTos":256,)"), "invalid value: integer `256`, expected u8 at line 1 column 13"},
        {"tos null", document(R"("rtpTos":null,)"), "invalid type: null, expected u8 at line 1 column 14"},
        {"path null", document(R"("historyPath":null,)"),
         "invalid type: null, expected a string at line 1 column 19"},
        {"realm twice", document(R"("realm":"first",)"), "duplicate field `realm` at line 1 column 62"},
        // A required text refuses null before a second occurrence is ever seen.
        {"realm null then again", document(R"("realm":null,)"),
         "invalid type: null, expected a string at line 1 column 13"},
        {"optional twice, first null", document(R"("domain":null,"domain":"d",)"),
         "duplicate field `domain` at line 1 column 23"},
        {"username case", R"({"Username":"u"})", "missing field `username` at line 1 column 16"},
        {"codec number", document(R"("codecs":[1],)"), "invalid type: integer `1`, expected a string at line 1 column 12"},
        {"string document", R"("text")", "invalid type: string, expected struct ProvisionedEndpoint at line 1 column 6"},
        {"null document", "null", "invalid type: null, expected struct ProvisionedEndpoint at line 1 column 4"},
        {"trailing value", document() + " {}", "trailing characters at line 1 column 328"},
        {"negative port", document(R"("registrarPort":-1,)"),
         "invalid value: integer `-1`, expected u16 at line 1 column 19"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.refusal) << c.what;
}

TEST(ProvisioningJson, EmptyCodecListIsAccepted) {
    std::string text = document();
    // The 8 is the length of ["opus"] and has to match the searched text. If the helper's codec
    // list changes, find() returns npos and replace() throws.
    text.replace(text.find(R"(["opus"])"), 8, "[]");
    auto doc = deserialize_provisioning(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_TRUE(doc->codecs.empty());
}

TEST(ProvisioningJson, WhitespaceAroundTheDocument) {
    // Blanks, tabs and line breaks before and after the object are not trailing characters.
    EXPECT_EQ(refusal(" \n\t" + document() + "\r\n "), "accepted");
}

// Parsing into a value first keeps one entry per key, so the repeated realm that the text reader
// refuses is accepted here, with the later value.
TEST(ProvisioningJson, ValueReaderSeesTheLastOfARepeatedKey) {
    const std::string text = document(R"("realm":"first",)");
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    auto doc = provisioned_endpoint_from_value(*parsed);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->realm, "pbx.example");

    // Members are read in the byte order of their keys: expiresSecs fails first.
    auto two_bad = nlohmann::json::parse(document());
    // Both members are now strings where integers are expected. The object iterates with its keys
    // sorted, so expiresSecs is reached before registrarPort, and the message names u32 instead of
    // u16. A value has no source position, so no line or column follows.
    two_bad["registrarPort"] = "x";
    two_bad["expiresSecs"] = "y";
    EXPECT_EQ(provisioned_endpoint_from_value(two_bad).error().message(), "invalid type: string, expected u32");

    // With nothing to iterate, the check for missing fields decides, and it starts at username as
    // in the text reader.
    auto missing = provisioned_endpoint_from_value(nlohmann::json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "missing field `username`");
}

// An entry may be an object or an array of transport, host, port, uri and url. The last two may be
// left off, so three elements suffice and two do not. Repeated keys inside an entry are refused,
// but a repeated entry name replaces the earlier entry, leaving a count of 1.
TEST(ProvisioningJson, EndpointEntries) {
    struct Case {
        const char* what;
        std::string endpoints;
        std::string outcome;
    };
    const Case cases[] = {
        {"empty object", "{}", "0 entries"},
        {"null", "null", "no map"},
        {"object entry", R"({"udp":{"transport":"udp","host":"h","port":5060,"uri":"sip:h","url":null}})", "1 entries"},
        {"array of three", R"({"tls":["tls","h",5061]})", "1 entries"},
        {"array of five", R"({"tls":["tls","h",5061,"sips:h","wss://h"]})", "1 entries"},
        {"string entry", R"({"udp":"h"})", "invalid type: string, expected struct TransportEndpoint"},
        {"array of two", R"({"udp":["udp","h"]})", "invalid length 2, expected struct TransportEndpoint with 5 elements"},
        {"array of six", R"({"udp":["udp","h",1,null,null,1]})", "trailing characters"},
        {"no port", R"({"udp":{"transport":"udp","host":"h"}})", "missing field `port`"},
        {"no transport nor port", R"({"udp":{"host":"h"}})", "missing field `transport`"},
        {"repeated key inside", R"({"udp":{"transport":"udp","host":"h","host":"i","port":1}})", "duplicate field `host`"},
        {"repeated name", R"({"udp":["udp","first",1],"udp":["udp","second",2]})", "1 entries"},
        {"not an object", R"(["udp"])", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        // The comma is added here because the spliced member comes before username.
        auto doc = deserialize_provisioning(document(R"("endpoints":)" + c.endpoints + ","));
        std::string got;
        if (!doc) {
            // text() gives the error without its position, so these rows do not depend on columns.
            got = doc.error().text();
        } else if (!doc->endpoints) {
            got = "no map";
        } else {
            got = std::to_string(doc->endpoints->size()) + " entries";
        }
        EXPECT_EQ(got, c.outcome) << c.what;
    }

    // The table checks just the number of entries. This input shows what is stored: the short
    // array leaves uri and url empty, and the second udp entry wins.
    auto doc = deserialize_provisioning(
        document(R"("endpoints":{"tls":["tls","h",5061],"udp":["udp","first",1],"udp":["udp","second",2]},)"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->endpoints->at("tls"), (TransportEndpoint{"tls", "h", 5061, std::nullopt, std::nullopt}));
    EXPECT_EQ(doc->endpoints->at("udp").host, "second");
}

// The array form in table order: positions 7-17 and 21-23 are required.
std::string array_document(std::size_t elements) {
    // Position 15 accepts null but still has to be present in the array, unlike the positions that
    // may be left off the end.
    const std::string all[32] = {
        "2", R"("d")", R"("p")", R"(["udp"])", R"({})", "null", "null", R"("1001")", R"("Ada")", R"("pbx.example")",
        R"("0123456789abcdef0123456789abcdef")", R"("pbx.example")", "5060", R"("udp")", R"("sip:pbx.example")", "null",
        "3600", R"(["opus"])", "0", "null", "null", R"("sdes-srtp")", R"("policy")", "true", "null", R"("")", R"("")",
        R"("")", "null", "null", "null", R"("linux")"};
    std::string text = "[";
    for (std::size_t i = 0; i < elements; ++i) {
        if (i) text += ',';
        // Beyond the 32 known positions the text is padded with null, which lets a caller ask for
        // an array that is too long.
        text += i < 32 ? all[i] : "null";
    }
    return text + "]";
}

TEST(ProvisioningJson, ArrayForm) {
    // Elements 0 to 23 end with turnRelayAvailable, the last one that must be present. Positions
    // 24 to 31 then take their absent or default values.
    auto short_doc = deserialize_provisioning(array_document(24));
    ASSERT_TRUE(short_doc.has_value()) << short_doc.error().message();
    EXPECT_EQ(short_doc->version, 2u);
    EXPECT_EQ(short_doc->username, "1001");
    EXPECT_TRUE(short_doc->turnRelayAvailable);
    EXPECT_FALSE(short_doc->platform);

    auto full = deserialize_provisioning(array_document(32));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->platform, "linux");

    // Cutting one element earlier drops position 23, so the array is refused.
    EXPECT_EQ(deserialize_provisioning(array_document(23)).error().text(),
              "invalid length 23, expected struct ProvisionedEndpoint with 32 elements");
    // The reported length is the index of the first missing position that cannot be left off, not
    // the number of elements given. With three elements, positions 3 to 6 are filled as absent and
    // reading fails at 7.
    EXPECT_EQ(deserialize_provisioning(array_document(3)).error().text(),
              "invalid length 7, expected struct ProvisionedEndpoint with 32 elements");
    // Elements 0 to 14 are present, so reading stops at position 15. A null there is accepted, but
    // its absence is not.
    EXPECT_EQ(deserialize_provisioning(array_document(15)).error().text(),
              "invalid length 15, expected struct ProvisionedEndpoint with 32 elements");
    EXPECT_FALSE(deserialize_provisioning(array_document(33)).has_value());
}

}  // namespace
}  // namespace vyn::account
