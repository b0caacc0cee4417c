#include "core/runtime/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vyn::runtime {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\0\xff\xfe", 3), "AP/+"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text);
        const std::vector<std::uint8_t> as_bytes(bytes.begin(), bytes.end());
        EXPECT_EQ(encode_base64(std::span<const std::uint8_t>(as_bytes)), text);
        EXPECT_EQ(decode_base64(text).value(), bytes) << text;
    }
    std::string bytes;
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(decode_base64(encode_base64(bytes)).value(), bytes);
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}

// Only the one canonical spelling decodes; each refusal with the decoder's text.
TEST(Base64, StrictDecoderTexts) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Zm9v!", "Invalid symbol 33, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {" Zm9", "Invalid symbol 32, offset 0."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL-safe alphabet is not standard
        {"Zm_v", "Invalid symbol 95, offset 2."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm8", "Invalid padding"},  // padding is required
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8==", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // stray bits in the last symbol
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"=", "Invalid symbol 61, offset 0."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"AAAAA===", "Invalid symbol 61, offset 5."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Zm9v====", "Invalid symbol 61, offset 4."},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = decode_base64(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), error) << text;
    }
}

// The one leniency a caller may ask for: Unicode white space around the text.
TEST(Base64, TrimmingUnicodeSpaceIsTheCallersChoice) {
    const std::string spaced = "\u3000 \tZm9v\r\n\u00a0";
    EXPECT_FALSE(decode_base64(spaced));
    EXPECT_EQ(decode_base64(spaced, {.trim_unicode_space = true}).value(), "foo");
    // Inside the text a blank stays a symbol outside the alphabet, counted from the trim.
    EXPECT_EQ(decode_base64("  Zm 9v ", {.trim_unicode_space = true}).error(), "Invalid symbol 32, offset 2.");
}

}  // namespace
}  // namespace vyn::runtime
