#include "desktop/audio/sample_format.hpp"

namespace vyn::audio {

std::string_view sample_format_name(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::i8: return "i8";
        case DeviceSampleFormat::i16: return "i16";
        case DeviceSampleFormat::i32: return "i32";
        case DeviceSampleFormat::i64: return "i64";
        case DeviceSampleFormat::u8: return "u8";
        case DeviceSampleFormat::u16: return "u16";
        case DeviceSampleFormat::u32: return "u32";
        case DeviceSampleFormat::u64: return "u64";
        case DeviceSampleFormat::f32: return "f32";
        case DeviceSampleFormat::f64: return "f64";
    }
    return "f32";
}

}  // namespace vyn::audio
