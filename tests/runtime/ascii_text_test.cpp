/*
 * Table-driven checks of the ASCII text helpers: lowering, trimming, caseless comparison and hex
 * digit reading. The rows of the two parameterised tables each become a gtest case, with the name
 * field serving as both test suffix and printed value. The test bodies only compare results with
 * the row, so a new case needs just a new row.
 */
#include "core/runtime/ascii_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vyn::runtime {
namespace {

struct TextCase {
    const char* name;
    std::string_view text;
    std::string_view lower;
    std::string_view trimmed;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TextCase.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class AsciiText : public ::testing::TestWithParam<TextCase> {};

TEST_P(AsciiText, LowersAndTrimsOnlyAscii) {
    EXPECT_EQ(ascii_lower(GetParam().text), GetParam().lower);
    EXPECT_EQ(trim_ascii_space(GetParam().text), GetParam().trimmed);
}

// Names must be unique and use only letters, digits and underscores, as gtest requires. '@', '[',
// '`' and '{' sit directly outside the letter ranges and catch off-by-one bounds. The NUL row
// passes length 2 because the const char* constructor would stop at the NUL and give an empty
// view.
INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiText,
    ::testing::Values(TextCase{"empty", "", "", ""},
                      TextCase{"only_blanks", " \t\n\r\f\v", " \t\n\r\f\v", ""},
                      TextCase{"blanks_both_ends", "\t Via: X \r\n", "\t via: x \r\n", "Via: X"},
                      TextCase{"inner_blanks_stay", "a  B", "a  b", "a  B"},
                      TextCase{"letters_next_to_capitals", "@AZ[`az{", "@az[`az{", "@AZ[`az{"},
                      TextCase{"utf8_untouched", "TLS-\xC3\x84", "tls-\xC3\x84", "TLS-\xC3\x84"},
                      TextCase{"no_break_space_is_not_ascii", "\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},
                      TextCase{"nul_is_not_blank", std::string_view("\0x", 2), std::string_view("\0x", 2),
                               std::string_view("\0x", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompareCase {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class AsciiIequals : public ::testing::TestWithParam<CompareCase> {};

TEST_P(AsciiIequals, FoldsAsciiCapitalsOnly) {
    EXPECT_EQ(ascii_iequals(GetParam().a, GetParam().b), GetParam().equal);
    // Swapping the arguments checks that the comparison is symmetric.
    EXPECT_EQ(ascii_iequals(GetParam().b, GetParam().a), GetParam().equal);
}

// '@' and '`' differ only in bit 0x20, as do '[' and '{' and the bytes 0x84 and 0xA4, so a
// comparison that merely masked that bit would wrongly match these rows.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AsciiIequals,
    ::testing::Values(CompareCase{"both_empty", "", "", true},
                      CompareCase{"mixed_case", "Content-Length", "content-LENGTH", true},
                      CompareCase{"prefix_only", "Via", "Via2", false},
                      CompareCase{"punctuation_is_not_folded", "@[", "`{", false},
                      CompareCase{"utf8_capital_is_not_folded", "\xC3\x84", "\xC3\xA4", false},
                      CompareCase{"same_utf8", "\xC3\x84x", "\xC3\x84X", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexDigitValue, ReadsEitherCaseAndRefusesTheRest) {
    // Refused characters include the direct neighbours of the digit ranges, such as '/' before '0'
    // and ':' after '9'. '\xC3' is negative where char is signed.
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1}};
    for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

}  // namespace
}  // namespace vyn::runtime
