#include "core/runtime/utf8.hpp"

namespace vyn::runtime {

std::optional<Utf8Char> decode_utf8_front(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return Utf8Char{b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Char{cp, length};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto decoded = decode_utf8_front(bytes);
        if (!decoded) return false;
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

}  // namespace vyn::runtime
