/*
 * Runs log text through redact_secrets and compares the complete output, so the surrounding text
 * is checked as well as the replaced value. One parameterised test serves four tables: key words,
 * value boundaries, repeated keys and bearer tokens. Keys need a separator before their value,
 * whereas a bearer token needs blanks.
 */
#include "core/logging/redaction.hpp"

#include <gtest/gtest.h>

namespace vyn::logging {
namespace {

// The name becomes the test's suffix, so it has to be made of letters and digits and be unique
// within its table. The views refer to string literals, which outlive the parameter storage.
struct Case {
    const char* name;
    std::string_view input;
    std::string_view stored;
};

class Redaction : public testing::TestWithParam<Case> {};

TEST_P(Redaction, StoresTheRedactedText) { EXPECT_EQ(redact_secrets(GetParam().input), GetParam().stored); }

// Each key word with a bare and a quoted value.
INSTANTIATE_TEST_SUITE_P(
    EveryKey, Redaction,
    testing::Values(
        Case{"accesstoken", R"({"accessToken":"eyJ.a.b"})", R"({"accessToken":"[redacted]"})"},
        Case{"refreshtoken", "REFRESHTOKEN=r1 next", "REFRESHTOKEN=[redacted] next"},
        Case{"ha1", "ha1: 0123456789abcdef", "ha1: [redacted]"},
        Case{"password", "password=hunter2 and more", "password=[redacted] and more"},
        Case{"token", "token = t,x", "token = [redacted],x"},
        Case{"secret", "client_Secret:\"s\" end", "client_Secret:\"[redacted]\" end"},
        Case{"apns", "apns_voip_cert_b64=QUJD;", "apns_voip_cert_b64=[redacted];"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys match inside longer words, so sha1 is redacted through ha1. A bare value stops before its
// terminator, which stays: a]b becomes [redacted]]b. The key token also occurs within accesstoken,
// so a replaced value can be met twice; taking it for a bare value would stop at its own bracket
// and leave a doubled one. An unclosed quote has no known end, so the text is left as it is.
INSTANTIATE_TEST_SUITE_P(
    ValueRules, Redaction,
    testing::Values(
        Case{"KeyInsideLongerWord", R"({"sha1":"abc"})", R"({"sha1":"[redacted]"})"},
        Case{"EscapedQuoteInValue", R"({"password":"a\"b"} tail)", R"({"password":"[redacted]"} tail)"},
        Case{"SeveralSeparators", "password:=:x", "password:=:[redacted]"},
        Case{"BareValueStopsAtEachTerminator", "password=a]b token=c}d secret=e\tf ha1=g\rh", "password=[redacted]]b token=[redacted]}d secret=[redacted]\tf ha1=[redacted]\rh"},
        Case{"UnclosedQuoteStaysUnchanged", R"(password:"abc)", R"(password:"abc)"},
        Case{"QuoteWithoutSeparatorStaysUnchanged", R"(password "abc")", R"(password "abc")"},
        Case{"KeyAtEndStaysUnchanged", "my password", "my password"},
        Case{"AlreadyRedactedValueKept", "accesstoken=abc def", "accesstoken=[redacted] def"},
        Case{"AllOccurrencesOfAKey", "password=a, password=b", "password=[redacted], password=[redacted]"},
        Case{"TargetLikeTextUntouched", "nothing secret here", "nothing secret here"},
        Case{"NonAsciiAroundValueKept", "gr\xC3\xBC\xC3\x9F password=\xC3\xA4x \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F password=[redacted] \xE2\x82\xAC"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key occurrence without a value does not end the search for that key.
INSTANTIATE_TEST_SUITE_P(
    LaterOccurrences, Redaction,
    testing::Values(
        Case{"PhraseBeforeAssignment", "token refresh failed, token=abc", "token refresh failed, token=[redacted]"},
        Case{"EmptyQuotedValueThenReal", R"({"password":"","password":"x"})", R"({"password":"","password":"[redacted]"})"},
        Case{"EmptyBareValueThenReal", "secret=, secret=s", "secret=, secret=[redacted]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The word matches in either case and is kept as written, together with its blanks. At least one
// blank must follow, so bearertoken does not match. An empty token, as in "bearer , bearer abc",
// is passed over and the search goes on to the next occurrence.
INSTANTIATE_TEST_SUITE_P(
    BearerTokens, Redaction,
    testing::Values(
        Case{"OneBlank", "Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
        Case{"SeveralBlanks", "Bearer   xyz", "Bearer   [redacted]"},
        Case{"Tab", "bearer\txyz, ok", "bearer\t[redacted], ok"},
        Case{"MixedCaseKept", "BeArEr q1;q2", "BeArEr [redacted];q2"},
        Case{"NothingAfterWord", "a Bearer", "a Bearer"},
        Case{"OnlyBlanksAfterWord", "Bearer  ", "Bearer  "},
        Case{"NoBlankAfterWord", "bearertoken", "bearertoken"},
        Case{"EmptyTokenThenReal", "bearer , bearer abc", "bearer , bearer [redacted]"},
        Case{"TwoTokens", "bearer a bearer b", "bearer [redacted] bearer [redacted]"},
        Case{"AlreadyRedactedToken", "Bearer [redacted] and bearer x", "Bearer [redacted] and bearer [redacted]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::logging
