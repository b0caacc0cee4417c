#include "core/runtime/unicode_space.hpp"

#include "core/runtime/utf8.hpp"

namespace vyn::runtime {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        auto front = decode_utf8_front(text);
        if (!front || !is_unicode_space(front->code_point)) break;
        text.remove_prefix(front->length);
    }
    while (!text.empty()) {
        // The last sequence starts at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto back = decode_utf8_front(text.substr(start));
        if (!back || back->length != text.size() - start || !is_unicode_space(back->code_point)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace vyn::runtime
