#include <gtest/gtest.h>

#include "core/runtime/unicode_space.hpp"
#include "core/sdp/sdp_lines.hpp"

namespace vyn::sdp {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SdpLines, SplitAtLfDropsCrTrimsAndSkipsEmptyLines) {
    EXPECT_EQ(sdp_lines("v=0\r\n\r\n  c=IN IP4 1.2.3.4 \r\nm=audio 1\n\n\t\nlast"),
              (Lines{"v=0", "c=IN IP4 1.2.3.4", "m=audio 1", "last"}));
    // A CR not before an LF stays inside the line (until trimming removes it at an end).
    EXPECT_EQ(sdp_lines("a=x\ry\r\n"), (Lines{"a=x\ry"}));
}

TEST(SdpLines, UnicodeWhiteSpaceTrimsAndSeparatesTokens) {
    // NBSP at the start, ideographic space at the end, EM SPACE and NEL between tokens.
    const std::string line = "\xC2\xA0m=audio\xE2\x80\x83" "4000\xC2\x85RTP/AVP\xE3\x80\x80";
    EXPECT_EQ(vyn::runtime::trim_unicode_space(line), "m=audio\xE2\x80\x83" "4000\xC2\x85RTP/AVP");
    EXPECT_EQ(split_tokens(line), (Lines{"m=audio", "4000", "RTP/AVP"}));
    // Non-white-space multi-byte characters are part of tokens, and lone bytes too.
    EXPECT_EQ(split_tokens("\xC3\xA9t\xC3\xA9 \xFF"), (Lines{"\xC3\xA9t\xC3\xA9", "\xFF"}));
}

TEST(SdpLines, ReadNumberTable) {
    struct Case {
        std::string_view token;
        std::optional<std::uint16_t> expected;
    };
    const Case cases[] = {
        {"5004", 5004}, {"+5004", 5004}, {"0005004", 5004}, {"65535", 65535}, {"65536", std::nullopt},
        {"70000", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"++1", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_number<std::uint16_t>(c.token), c.expected) << c.token;
    }
    EXPECT_EQ(read_number<std::uint8_t>("255"), 255);
    EXPECT_EQ(read_number<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(read_number<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(read_number<std::uint32_t>("4294967296"), std::nullopt);
}

}  // namespace
}  // namespace vyn::sdp
