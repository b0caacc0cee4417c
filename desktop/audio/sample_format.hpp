#pragma once

// Device sample types and the conversions between device samples and the float
// samples of the data paths. Integer samples scale by powers of two in single
// precision; unsigned ones have their offset removed by flipping the sign bit (exact
// integer arithmetic). Float-to-integer conversions compare with the bound before
// converting, so a full-scale sample never overflows.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::audio {

using platform::DeviceSampleFormat;
using platform::DeviceStreamConfig;

inline constexpr DeviceSampleFormat kAllSampleFormats[] = {
    DeviceSampleFormat::i8,  DeviceSampleFormat::i16, DeviceSampleFormat::i32, DeviceSampleFormat::i64,
    DeviceSampleFormat::u8,  DeviceSampleFormat::u16, DeviceSampleFormat::u32, DeviceSampleFormat::u64,
    DeviceSampleFormat::f32, DeviceSampleFormat::f64,
};

std::string_view sample_format_name(DeviceSampleFormat format);

template <class T>
inline constexpr bool is_device_sample_v =
    std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

namespace detail {
template <class T>
constexpr float scale_of() {
    // 2^-(bits-1)
    return 1.0f / static_cast<float>(std::uint64_t{1} << (sizeof(T) * 8 - 1));
}
}  // namespace detail

// A device sample as a float; the signed minimum is exactly -1, the midpoint of an
// unsigned type exactly 0.
template <class T>
    requires is_device_sample_v<T>
float sample_to_float(T s) {
    if constexpr (std::is_same_v<T, float>) {
        return s;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(s);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<float>(s) * detail::scale_of<T>();
    } else {
        using S = std::make_signed_t<T>;
        constexpr T sign = T{1} << (sizeof(T) * 8 - 1);
        return static_cast<float>(static_cast<S>(static_cast<T>(s ^ sign))) * detail::scale_of<S>();
    }
}

// A sample already clamped to [-1, 1] in the device type; integers truncate toward
// zero and a product at the positive bound gives the type's maximum.
template <class T>
    requires is_device_sample_v<T>
T float_to_sample(float x) {
    if constexpr (std::is_same_v<T, float>) {
        return x;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<double>(x);
    } else if constexpr (std::is_signed_v<T>) {
        constexpr float bound = static_cast<float>(std::uint64_t{1} << (sizeof(T) * 8 - 1));
        const float product = x * bound;
        if (!(product < bound)) return product != product ? T{0} : std::numeric_limits<T>::max();
        if (product <= -bound) return std::numeric_limits<T>::min();
        return static_cast<T>(product);
    } else {
        using S = std::make_signed_t<T>;
        constexpr T sign = T{1} << (sizeof(T) * 8 - 1);
        return static_cast<T>(static_cast<T>(float_to_sample<S>(x)) ^ sign);
    }
}

template <class T>
    requires is_device_sample_v<T>
constexpr T silence_sample() {
    if constexpr (std::is_floating_point_v<T> || std::is_signed_v<T>) {
        return T{0};
    } else {
        return T{1} << (sizeof(T) * 8 - 1);
    }
}

// Calls f(T{}) with the sample type of the format.
template <class F>
decltype(auto) with_sample_type(DeviceSampleFormat format, F&& f) {
    switch (format) {
        case DeviceSampleFormat::i8: return f(std::int8_t{});
        case DeviceSampleFormat::i16: return f(std::int16_t{});
        case DeviceSampleFormat::i32: return f(std::int32_t{});
        case DeviceSampleFormat::i64: return f(std::int64_t{});
        case DeviceSampleFormat::u8: return f(std::uint8_t{});
        case DeviceSampleFormat::u16: return f(std::uint16_t{});
        case DeviceSampleFormat::u32: return f(std::uint32_t{});
        case DeviceSampleFormat::u64: return f(std::uint64_t{});
        case DeviceSampleFormat::f32: return f(float{});
        case DeviceSampleFormat::f64: return f(double{});
    }
    return f(float{});
}

inline std::size_t sample_size(DeviceSampleFormat format) {
    return with_sample_type(format, [](auto t) { return sizeof(t); });
}

}  // namespace vyn::audio
