#include "core/runtime/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vyn::runtime {
namespace {

struct TrimCase {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class UnicodeTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, TakesOnlyWellFormedWhiteSpaceFromTheEnds) {
    EXPECT_EQ(trim_unicode_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnicodeTrim,
    ::testing::Values(TrimCase{"empty", "", ""},
                      TrimCase{"only_spaces", "   ", ""},
                      TrimCase{"ascii_controls_em_space_and_nel", " \t\v\f\r\n\xE2\x80\x83x y\xC2\x85", "x y"},
                      TrimCase{"no_break_and_ideographic_space", "\xC2\xA0x\xE3\x80\x80", "x"},
                      TrimCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                      TrimCase{"broken_sequences_stay", "\xC2x\xC2", "\xC2x\xC2"},
                      TrimCase{"invalid_bytes_stay", "\xFF x \xFF", "\xFF x \xFF"},
                      TrimCase{"overlong_space_stays", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
                      TrimCase{"stray_continuation_bytes_stay", "x\x80\x80\x80\x80", "x\x80\x80\x80\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::runtime
