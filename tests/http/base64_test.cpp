#include "desktop/http/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::desktop::http {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text).value(), bytes) << text;
    }
}

TEST(Base64, StrictDecoderTexts) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Zm9v!", "Invalid symbol 33, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL-safe alphabet is not standard
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm8", "Invalid padding"},        // padding is required
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8==", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // stray bits in the last symbol
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"=", "Invalid symbol 61, offset 0."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), error) << text;
    }
}

}  // namespace
}  // namespace vyn::desktop::http
