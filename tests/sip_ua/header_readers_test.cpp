#include "core/sip/ua/header_readers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

using Opt = std::optional<std::string>;

TEST(HeaderReaders, TagParam) {
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"<sip:a@b>;tag=abc", "abc"},        {"<sip:a@b> ; tag=abc ;x=1", "abc"},
        {"<sip:a@b>;TAG=abc", std::nullopt}, {"<sip:a@b>;tag=", ""},
        {"<sip:a@b>", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(tag_param(value), expected) << value;
}

TEST(HeaderReaders, NameAddrUri) {
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"\"A\" <tel:+123>", "tel:+123"},
        {"sip:bob@host;transport=tcp", "sip:bob@host"},
        {"sips:bob@host", std::nullopt},
        {"SIP:bob@host", std::nullopt},
        {"<sip:x", std::nullopt},
        {"x> <sip:y@z>", "sip:y@z"},
        {"<>", ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(name_addr_uri(value), expected) << value;
}

TEST(HeaderReaders, NameAddrDisplay) {
    EXPECT_EQ(name_addr_display(" \"Bob  Smith\" <sip:b@h>"), Opt("Bob  Smith"));
    EXPECT_EQ(name_addr_display("Bob <sip:b@h>"), Opt("Bob"));
    EXPECT_EQ(name_addr_display("\"\" <sip:b@h>"), std::nullopt);
    EXPECT_EQ(name_addr_display("<sip:b@h>"), std::nullopt);
    EXPECT_EQ(name_addr_display("sip:b@h"), std::nullopt);
    // An unclosed quote reads as before: every outer quote trimmed.
    EXPECT_EQ(name_addr_display("\"Bob <sip:b@h>"), Opt("Bob"));
}

// Quoted display names read with their quoted-pairs undone, in every header a caller's
// identity comes from; written again with our escaping they give the header back.
TEST(HeaderReaders, QuotedDisplayNamesReadUnescapedAndWriteBackByteEqual) {
    const std::vector<std::pair<const char*, const char*>> names = {
        {R"("Bob \"the \\ Builder\" O'Neil")", R"(Bob "the \ Builder" O'Neil)"},
        {R"("plain")", "plain"},
        {R"("trailing \\")", R"(trailing \)"},
        {R"("a <b> c")", "a <b> c"},
        {R"("Zo\u00eb")", "Zou00eb"},
        {"\"caf\xc3\xa9 \\\"x\\\"\"", "caf\xc3\xa9 \"x\""},
    };
    for (const auto& [quoted, expected] : names) {
        const auto header = std::string(quoted) + " <sip:bob@example.org>";
        EXPECT_EQ(name_addr_display(header), Opt(expected)) << header;
        EXPECT_EQ(name_addr_uri(header), Opt("sip:bob@example.org")) << header;
        for (const char* name : {"From", "P-Asserted-Identity", "Remote-Party-ID"}) {
            const auto identity = caller_identity({{name, header + ";tag=1"}});
            EXPECT_EQ(identity, (CallerIdentity{expected, "sip:bob@example.org"})) << name;
        }
        if (std::string_view(quoted) == R"("Zo\u00eb")") continue;  // "\u" is written "u"
        EXPECT_EQ("\"" + escape_quoted_string(expected) + "\" <sip:bob@example.org>", header);
    }
}

TEST(HeaderReaders, CallerIdentityPrefersAssertedThenPartyIdThenFrom) {
    EXPECT_EQ(
        caller_identity({{"From", "\"F\" <sip:f@h>"}, {"P-Asserted-Identity", "\"P\" <sip:p@h>"}}),
        (CallerIdentity{"P", "sip:p@h"}));
    EXPECT_EQ(
        caller_identity({{"P-Asserted-Identity", "\"P\" <>"}, {"From", "\"F\" <sip:f@h>;tag=1"}}),
        (CallerIdentity{"F", "sip:f@h"}));
    EXPECT_EQ(caller_identity({{"Remote-Party-ID", "tel:+1555;party=calling"}}),
              (CallerIdentity{std::nullopt, "tel:+1555"}));
    EXPECT_EQ(caller_identity({{"f", "<sip:c@h>"}}), (CallerIdentity{std::nullopt, "sip:c@h"}));
    EXPECT_EQ(caller_identity({}), (CallerIdentity{}));
}

TEST(HeaderReaders, ReferTo) {
    EXPECT_EQ(parse_refer_to("<sip:carol@h?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2&x=1>"),
              (ReferTarget{"sip:carol@h", "abc@h;to-tag=1;from-tag=2"}));
    EXPECT_EQ(parse_refer_to("<sip:carol@h?replaces=a%zz%4>"),
              (ReferTarget{"sip:carol@h", "a%zz%4"}));
    EXPECT_EQ(parse_refer_to("<sips:carol@h>"), (ReferTarget{"sips:carol@h", std::nullopt}));
    EXPECT_EQ(parse_refer_to("<tel:123>"), std::nullopt);
    EXPECT_EQ(parse_refer_to("garbage"), std::nullopt);
}

TEST(HeaderReaders, ReplaceFirstAndTokens) {
    EXPECT_EQ(replace_first("a-b-a", "a", "c"), "c-b-a");
    EXPECT_EQ(replace_first("abc", "x", "y"), "abc");
    const auto token = random_token(24);
    EXPECT_EQ(token.size(), 24u);
    EXPECT_TRUE(std::ranges::all_of(
        token, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }));
}

TEST(HeaderReaders, DecimalNumbers) {
    EXPECT_EQ(parse_decimal_u32("+120"), 120u);
    EXPECT_EQ(parse_decimal_u32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_decimal_u32("+"), std::nullopt);
    EXPECT_EQ(parse_decimal_u32("-1"), std::nullopt);
    EXPECT_EQ(parse_decimal_u64("18446744073709551616"), std::nullopt);
}

}  // namespace
}  // namespace vyn::sip
