/*
 * Reads SRTP keying material from JSON and checks the stored members or the exact error text. The
 * material() helper builds a valid object whose suite can be replaced and whose end can be
 * extended, and material_outcome() turns a read into one comparable string. The object form, the
 * positional array form and the two spellings of suite names are covered in turn. Expected columns
 * depend on the exact length of the key and salt literals.
 */
#include "core/account/srtp_keying_material_json.hpp"

#include <gtest/gtest.h>

namespace vyn::account {
namespace {

constexpr std::string_view key16 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
constexpr std::string_view salt14 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14]";

// The suite is inserted as raw JSON, so a string needs its own quotes, and null or an object can
// be passed too. The extra text goes before the closing brace and therefore starts with a comma,
// at column 137 with the default suite.
std::string material(std::string_view suite = R"("AES_CM128_HMAC_SHA1_80")", std::string_view extra = "") {
    return R"({"suite":)" + std::string(suite) + R"(,"master_key":)" + std::string(key16) + R"(,"master_salt":)" +
           std::string(salt14) + std::string(extra) + "}";
}

std::string material_outcome(std::string_view text) {
    auto read = read_srtp_keying_material(text);
    return read ? std::string("accepted") : read.error();
}

TEST(SrtpKeyingMaterialJson, RequiredMembersOnly) {
    auto read = read_srtp_keying_material(material());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->suite, SrtpSuite::AES_CM128_HMAC_SHA1_80);
    EXPECT_EQ(read->master_key.size(), 16u);
    EXPECT_EQ(read->master_salt.back(), 14);
    EXPECT_FALSE(read->lifetime_packets);
    EXPECT_FALSE(read->mki);
    // Explicit nulls for the two optional members must give the same material as leaving them out.
    EXPECT_EQ(read_srtp_keying_material(material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"mki":null,"lifetime_packets":null)")),
              read);
}

// Besides the usual string, a suite may be an object with the name as its key and null as its
// value. Unknown members are skipped with their nested content, and a repeated suite is refused
// even if its value differs.
TEST(SrtpKeyingMaterialJson, Members) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // With the default suite and ,"mki":[256] appended, the comma is column 137, the key 138 to
    // 142, the colon 143 and the bracket 144. The number fills 145 to 147, and the error points at
    // its last digit. The suite spelled with CM_128 is one character longer than the default and
    // so ends at column 34 instead of 33.
    for (const auto& c : {
             Case{material(R"("AES_CM_128_HMAC_SHA1_80")"),
                  "unknown variant, expected one of `AES_CM128_HMAC_SHA1_80`, `AES_CM128_HMAC_SHA1_32`, "
                  "`AEAD_AES128_GCM`, `AEAD_AES256_GCM` at line 1 column 34"},
             Case{material(R"({"AES_CM128_HMAC_SHA1_80":null})"), "accepted"},
             Case{material(R"("AEAD_AES256_GCM")"), "accepted"},
             Case{material("null"), "expected value at line 1 column 10"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"mki":[256])"),
                  "invalid value: integer `256`, expected u8 at line 1 column 147"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"mki":[-1])"),
                  "invalid value: integer `-1`, expected u8 at line 1 column 146"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"mki":[1.5])"),
                  "invalid type: floating point `1.5`, expected u8 at line 1 column 147"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"lifetime_packets":-1)"),
                  "invalid value: integer `-1`, expected u64 at line 1 column 158"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"lifetime_packets":1.5)"),
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 159"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"other":{"a":[1,2]},"x":[{}])"), "accepted"},
             Case{material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"suite":"AEAD_AES128_GCM")"),
                  "duplicate field `suite` at line 1 column 144"},
             Case{R"({"master_salt":[]})", "missing field `suite` at line 1 column 18"},
             Case{R"("AES_CM128_HMAC_SHA1_80")",
                  "invalid type: string, expected struct SrtpKeyingMaterial at line 1 column 24"},
             Case{"7", "invalid type: integer `7`, expected struct SrtpKeyingMaterial at line 1 column 1"},
             Case{material() + " x", "trailing characters at line 1 column 139"},
         }) {
        EXPECT_EQ(material_outcome(c.text), c.outcome) << c.text;
    }
    auto zero = read_srtp_keying_material(material(R"("AES_CM128_HMAC_SHA1_80")", R"(,"lifetime_packets":0)"));
    ASSERT_TRUE(zero.has_value());
    // A lifetime of 0 is kept as a present value and not turned into an absent one.
    EXPECT_EQ(zero->lifetime_packets, 0u);
    // The reader does not check key or salt lengths, so empty arrays pass. The length check
    // happens later, when session keys are derived.
    auto empty = read_srtp_keying_material(R"({"suite":"AES_CM128_HMAC_SHA1_32","master_key":[],"master_salt":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->master_key.empty());
}

TEST(SrtpKeyingMaterialJson, ArrayForm) {
    // The text is left open after the fourth element so that each check below can add its own
    // ending.
    const std::string four = R"(["AES_CM128_HMAC_SHA1_80",)" + std::string(key16) + "," + std::string(salt14) + ",null";
    auto read = read_srtp_keying_material(four + ",null]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->mki);
    // Dropping the last 4 characters removes the null, and a lifetime of 7 takes its place.
    auto with_mki = read_srtp_keying_material(four.substr(0, four.size() - 4) + "7,[1]]");
    ASSERT_TRUE(with_mki.has_value()) << with_mki.error();
    EXPECT_EQ(with_mki->lifetime_packets, 7u);
    EXPECT_EQ(with_mki->mki, std::vector<std::uint8_t>{1});
    // The object form may omit mki, but the array form needs an element for it, even if that is
    // null. A sixth element is reported as trailing characters at its first character.
    EXPECT_EQ(material_outcome(four + "]"), "invalid length 4, expected struct SrtpKeyingMaterial with 5 elements at line 1 column 107");
    EXPECT_EQ(material_outcome(four + ",null,null]"), "trailing characters at line 1 column 113");
}

// JSON and SDP spell the suites differently, for example AES_CM128 against AES_CM_128. The SDP
// lookup does not accept the JSON spelling and returns no suite.
TEST(SrtpKeyingMaterialJson, SuiteNames) {
    EXPECT_EQ(srtp_suite_word(SrtpSuite::AEAD_AES128_GCM), "AEAD_AES128_GCM");
    EXPECT_EQ(srtp_suite_sdp_name(SrtpSuite::AES_CM128_HMAC_SHA1_32), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_EQ(srtp_suite_from_sdp_name("AEAD_AES_256_GCM"), SrtpSuite::AEAD_AES256_GCM);
    EXPECT_EQ(srtp_suite_from_sdp_name("AES_CM128_HMAC_SHA1_80"), std::nullopt);
}

}  // namespace
}  // namespace vyn::account
