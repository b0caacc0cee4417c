/*
 * Checks how the text of a push message becomes a wake record, and how that record is written as
 * JSON. Accepting a payload parses the text, maps key aliases to canonical fields, trims and
 * checks their values, and compares the recipient with the configured account. The result holds
 * either a record or an error text, so the tests check for success before they read the record or
 * the error in detail. The wake time is passed in, which keeps the expected output fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/engine/push_error/push_error.hpp"
#include "core/engine/records/push_payload.hpp"

namespace vyn::engine {
namespace {

account::AccountConfig account_for(std::string user) {
    account::AccountConfig a;
    a.username = std::move(user);
    return a;
}

// The required fields, with the call id given as `call`.
std::string payload(std::string extra, std::string call = R"("call_id":"c1")") {
    // The extra members come last, so a test can repeat a field under the same key or another
    // alias. For example, "tid":5 follows the valid "tid":"t1" in the same object.
    return "{" + call +
           R"(,"aorUser":"1001","tid":"t1","principal_id":"p1","registrationId":"r1","topic":"tp",)"
           R"("identifierKind":"apns_device_token")" +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(PushPayload, Errors) {
    const std::optional<account::AccountConfig> acct = account_for("1001");
    struct Case {
        std::string text;
        std::string error;
    };
    // Errors name the canonical field, not the key that was sent: a bad "tid" is reported as
    // tenantId. A tab or U+0085 inside a value is rejected, although blanks at the ends are
    // trimmed. Values are compared with case: the upper-case identifier kind conflicts with the
    // lower-case one already present, and when it stands alone it is unsupported. An object with
    // only unknown keys is not empty; it lacks a call_id.
    const Case cases[] = {
        {"{}", "empty push payload"},
        {R"({"x":"y"})", "push payload missing call_id"},
        {"[1]", "invalid push JSON: expected object"},
        {payload(R"("tid":5)"), "push payload has invalid type for tenantId"},
        {payload(R"("CID":"c2")"), "push payload has conflicting aliases for callId"},
        {payload("", R"("call_id":"   ")"), "push payload has empty field callId"},
        {payload("", R"("call_id":"a\tb")"), "push payload has invalid value for callId"},
        {payload("", "\"call_id\":\"a\u0085b\""), "push payload has invalid value for callId"},
        {R"({"call_id":"c1","aorUser":"1001"})", "push payload missing recipient field tenantId"},
        {payload(R"("identifier_kind":"APNS_DEVICE_TOKEN")"), "push payload has conflicting aliases for identifierKind"},
        {R"({"call_id":"c1","aorUser":"1001","tid":"t1","principal_id":"p1","registrationId":"r1","topic":"tp",)"
         R"("identifierKind":"APNS_DEVICE_TOKEN"})",
         "push payload has unsupported identifierKind"},
        {R"({"call_id":"c1","aorUser":"1002","tid":"t1","principal_id":"p1","registrationId":"r1","topic":"tp",)"
         R"("identifierKind":"apns_device_token"})",
         "push recipient extension does not match configured account"},
    };
    for (const auto& c : cases) {
        auto result = accept_push_payload(c.text, acct, 10);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // The payload itself is valid, so the missing account is what makes this fail.
    auto no_account = accept_push_payload(payload(""), std::nullopt, 10);
    ASSERT_FALSE(no_account);
    EXPECT_EQ(no_account.error(), "not configured");

    auto bad_json = accept_push_payload("{", acct, 10);
    ASSERT_FALSE(bad_json);
    // Only the prefix and the presence of a position are checked, so the parser's own wording may
    // change without breaking the test.
    EXPECT_TRUE(bad_json.error().starts_with("invalid push JSON: ")) << bad_json.error();
    EXPECT_NE(bad_json.error().find(" at line "), std::string::npos) << bad_json.error();
}

TEST(PushPayload, AliasesTrimmingAndProvider) {
    account::AccountConfig acct = account_for("1001");
    // Same value under two aliases once trimmed; a number under an unknown key is ignored;
    // a blank optional is absent; a tab at the ends is trimmed away.
    auto record = accept_push_payload(
        payload(R"("Cid":"  c1 ","count":3,"name":"   ","caller":"\tsip:9@h\t")", R"("CALL_ID":"c1")"), acct, 1234);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->call_id, "c1");
    EXPECT_EQ(record->from, "sip:9@h");
    // Neither the payload nor the account names a provider here, so the record falls back to
    // "none".
    EXPECT_EQ(record->provider, "none");
    EXPECT_EQ(record->tenant_id, "t1");
    EXPECT_EQ(record->woke_at, 1234);
    EXPECT_EQ(record->note, kPushWakeNote);

    // The provider is looked up in order: the payload first, then the account, then "none". With
    // fcm in the account, a payload that says apns still wins.
    acct.push.pn_provider = "fcm";
    EXPECT_EQ(accept_push_payload(payload(""), acct, 0)->provider, "fcm");
    EXPECT_EQ(accept_push_payload(payload(R"("pnProvider":"apns")"), acct, 0)->provider, "apns");

    // A recipient extension with a trailing blank matches after trimming.
    auto padded = accept_push_payload(
        R"({"cid":"c","recipient_extension":"1001 ","tenant":"t","principalId":"p","registration_id":"r",)"
        R"("topic":"x","identifier_kind":"fcm_registration_token"})",
        acct, 0);
    // This payload also uses other aliases, such as "cid" and "tenant", and the second identifier
    // kind, so it shows that these are accepted as well.
    ASSERT_TRUE(padded) << padded.error();
    EXPECT_EQ(padded->recipient_extension, "1001");
}

TEST(PushPayload, ReportJson) {
    auto record = accept_push_payload(payload(""), account_for("1001"), 99);
    ASSERT_TRUE(record);
    // Absent values are not treated alike: from and within_budget are written as null, while a
    // missing name or caller name has no key at all.
    EXPECT_EQ(push_wake_report_to_json(*record),
              R"({"call_id":"c1","provider":"none","mode":"credential_gapped_stub","delivered":false,)"
              R"("note":"wake payload recorded by core; provider acceptance and device delivery are not proven here",)"
              R"("woke_at":99,"from":null,"recipient_extension":"1001","tenant_id":"t1","principal_id":"p1",)"
              R"("registration_id":"r1","topic":"tp","identifier_kind":"apns_device_token","within_budget":null,)"
              R"("budget_ms":5000})");
    // An absent topic drops its key instead of becoming null, and within_budget changes from null
    // to a plain boolean once it is set.
    record->topic.reset();
    record->within_budget = true;
    const std::string json = push_wake_report_to_json(*record);
    EXPECT_EQ(json.find("\"topic\""), std::string::npos);
    EXPECT_NE(json.find(R"("within_budget":true)"), std::string::npos);
}

TEST(PushPayload, CanonicalFieldAndPushErrorTexts) {
    // Case and underscores in a key don't matter: "Aor_User" finds the same field as "aorUser" in
    // the payloads above. An unknown key gives no value, which lets the caller skip it.
    EXPECT_EQ(canonical_push_field("CID"), "callId");
    EXPECT_EQ(canonical_push_field("Aor_User"), "recipientExtension");
    EXPECT_EQ(canonical_push_field("pn_provider"), "provider");
    EXPECT_FALSE(canonical_push_field("nope"));
    EXPECT_EQ(push_error_text(PushError::Incomplete), "push token fields are incomplete");
    EXPECT_EQ(push_error_text(PushError::InvalidValue), "push token contains a control character");
    EXPECT_EQ(push_error_text(PushError::TooLarge), "push Contact exceeds SIP message capacity");
}

}  // namespace
}  // namespace vyn::engine
