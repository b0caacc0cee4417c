#include <gtest/gtest.h>

#include "core/sdp/base64.hpp"

namespace vyn::sdp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(encode_base64(Bytes{}), "");
    EXPECT_EQ(encode_base64(Bytes{'f'}), "Zg==");
    EXPECT_EQ(encode_base64(Bytes{'f', 'o'}), "Zm8=");
    EXPECT_EQ(encode_base64(Bytes{'f', 'o', 'o'}), "Zm9v");
    EXPECT_EQ(encode_base64(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, DecodesOnlyCanonicalText) {
    struct Case {
        std::string_view text;
        std::optional<Bytes> expected;
    };
    const Case cases[] = {
        {"", Bytes{}},
        {"Zg==", Bytes{'f'}},
        {"Zm8=", Bytes{'f', 'o'}},
        {"Zm9v", Bytes{'f', 'o', 'o'}},
        {"+/8=", Bytes{0xFB, 0xFF}},
        {"Zg", std::nullopt},      // padding left out
        {"Zg=", std::nullopt},     // length not a multiple of four
        {"Zh==", std::nullopt},    // unused bits set
        {"Zm9=", std::nullopt},    // unused bits set
        {"Zg=a", std::nullopt},    // padding inside
        {"Z===", std::nullopt},    // too much padding
        {"====", std::nullopt},
        {"Zm9v\n", std::nullopt},  // white space
        {" Zm9", std::nullopt},
        {"Zm-v", std::nullopt},    // URL-safe alphabet
        {"Zm_v", std::nullopt},
        {"Zm9v====", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_base64_canonical(c.text), c.expected) << c.text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    Bytes bytes;
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(decode_base64_canonical(encode_base64(bytes)), bytes);
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
}  // namespace vyn::sdp
