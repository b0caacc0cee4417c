#include "core/runtime/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vyn::runtime {
namespace {

struct Utf8Case {
    const char* name;
    std::string_view bytes;
    bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, AcceptsOnlyWellFormedSequences) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true},
                      Utf8Case{"ascii_with_nul", std::string_view("a\0b", 3), true},
                      Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
                      Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"stray_continuation", "\x80", false},
                      Utf8Case{"lead_without_continuation", "\xC3\x28", false},
                      Utf8Case{"truncated_at_end", "ok\xE2\x82", false},
                      Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", false},
                      Utf8Case{"five_byte_lead", "\xF8\x88\x80\x80\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Decode, YieldsTheCodePointAndItsLength) {
    const auto euro = decode_utf8_front("\xE2\x82\xAC rest");
    ASSERT_TRUE(euro);
    EXPECT_EQ(euro->code_point, U'\u20AC');
    EXPECT_EQ(euro->length, 3u);
    EXPECT_FALSE(decode_utf8_front(""));
}

}  // namespace
}  // namespace vyn::runtime
