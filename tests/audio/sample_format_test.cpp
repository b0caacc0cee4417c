#include "desktop/audio/sample_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vyn::audio {
namespace {

// Each of the ten formats both ways: full scale, the minimum, zero and silence.
TEST(SampleFormat, FloatToDeviceSample) {
    EXPECT_EQ(float_to_sample<std::int8_t>(1.0f), 127);
    EXPECT_EQ(float_to_sample<std::int8_t>(-1.0f), -128);
    EXPECT_EQ(float_to_sample<std::int16_t>(1.0f), 32767);
    EXPECT_EQ(float_to_sample<std::int16_t>(-1.0f), -32768);
    EXPECT_EQ(float_to_sample<std::int16_t>(0.5f), 16384);
    EXPECT_EQ(float_to_sample<std::int16_t>(-0.99999f), -32767);  // truncation toward zero
    EXPECT_EQ(float_to_sample<std::int32_t>(1.0f), 2147483647);
    EXPECT_EQ(float_to_sample<std::int32_t>(-1.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(float_to_sample<std::int64_t>(1.0f), 9223372036854775807);
    EXPECT_EQ(float_to_sample<std::int64_t>(-1.0f), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(float_to_sample<std::uint8_t>(1.0f), 255);
    EXPECT_EQ(float_to_sample<std::uint8_t>(-1.0f), 0);
    EXPECT_EQ(float_to_sample<std::uint8_t>(0.0f), 128);
    EXPECT_EQ(float_to_sample<std::uint16_t>(0.0f), 32768);
    EXPECT_EQ(float_to_sample<std::uint16_t>(1.0f), 65535);
    EXPECT_EQ(float_to_sample<std::uint32_t>(0.0f), 2147483648u);
    EXPECT_EQ(float_to_sample<std::uint32_t>(1.0f), 4294967295u);
    EXPECT_EQ(float_to_sample<std::uint32_t>(-1.0f), 0u);
    EXPECT_EQ(float_to_sample<std::uint64_t>(0.0f), 9223372036854775808u);
    EXPECT_EQ(float_to_sample<std::uint64_t>(1.0f), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(float_to_sample<float>(0.25f), 0.25f);
    EXPECT_EQ(float_to_sample<double>(0.25f), 0.25);

    EXPECT_EQ(silence_sample<std::uint8_t>(), 128);
    EXPECT_EQ(silence_sample<std::uint16_t>(), 32768);
    EXPECT_EQ(silence_sample<std::uint32_t>(), 2147483648u);
    EXPECT_EQ(silence_sample<std::uint64_t>(), 9223372036854775808u);
    EXPECT_EQ(silence_sample<std::int16_t>(), 0);
    EXPECT_EQ(silence_sample<float>(), 0.0f);
}

TEST(SampleFormat, DeviceSampleToFloat) {
    EXPECT_EQ(sample_to_float<std::int8_t>(-128), -1.0f);
    EXPECT_EQ(sample_to_float<std::int16_t>(-32768), -1.0f);
    EXPECT_LT(sample_to_float<std::int16_t>(32767), 1.0f);
    EXPECT_EQ(sample_to_float<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f);
    EXPECT_EQ(sample_to_float<std::int32_t>(std::numeric_limits<std::int32_t>::max()), 1.0f);  // rounds up
    EXPECT_EQ(sample_to_float<std::int64_t>(std::numeric_limits<std::int64_t>::max()), 1.0f);
    EXPECT_EQ(sample_to_float<std::uint8_t>(128), 0.0f);
    EXPECT_EQ(sample_to_float<std::uint8_t>(0), -1.0f);
    EXPECT_EQ(sample_to_float<std::uint16_t>(32768), 0.0f);
    EXPECT_EQ(sample_to_float<std::uint32_t>(2147483648u), 0.0f);
    EXPECT_EQ(sample_to_float<std::uint32_t>(0u), -1.0f);
    EXPECT_EQ(sample_to_float<std::uint64_t>(9223372036854775808u), 0.0f);
    EXPECT_EQ(sample_to_float<float>(0.5f), 0.5f);
    EXPECT_EQ(sample_to_float<double>(0.1), 0.1f);
}

TEST(SampleFormat, NamesAndSizes) {
    std::string names;
    std::size_t bytes = 0;
    for (const auto f : kAllSampleFormats) {
        names += std::string(sample_format_name(f)) + " ";
        bytes += sample_size(f);
    }
    EXPECT_EQ(names, "i8 i16 i32 i64 u8 u16 u32 u64 f32 f64 ");
    EXPECT_EQ(bytes, 1u + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 4 + 8);
}

}  // namespace
}  // namespace vyn::audio
