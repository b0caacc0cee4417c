/*
 * Decodes base64 text and reports the first defect with its position. The strict decoder validates
 * the whole input before it produces a byte, so its final loop needs no error path. The text
 * variant trims the ends, decodes, then runs the UTF-8 check over the result. Empty input decodes
 * to an empty string.
 */
#include "desktop/update/base64_text.hpp"

#include <fmt/format.h>

#include "desktop/update/text_trim.hpp"

namespace vyn::desktop::update {
namespace {

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    std::size_t data_length = text.size();
    while (data_length > 0 && text[data_length - 1] == '=') --data_length;
    const std::size_t padding = text.size() - data_length;
    // Only trailing "=" were cut off, so one in the middle fails here: "ab=c" reports symbol 61 at
    // offset 2.
    for (std::size_t i = 0; i < data_length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (symbol_value(c) < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    const std::size_t tail = data_length % 4;
    // A lone symbol carries 6 bits, too few for a byte, so no padding could complete it.
    if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", data_length));
    // More "=" than a group can hold: the first one that cannot be padding is a symbol.
    if (padding > 2) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", '=', data_length + 2));
    // A tail of 2 needs two "=", a tail of 3 needs one and a whole group none.
    if (padding != (4 - tail) % 4) return std::unexpected(std::string("Invalid padding"));
    if (tail != 0) {
        const auto last = static_cast<unsigned char>(text[data_length - 1]);
        // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes,
        // leaving 2. "Zg==" gives "f", while "Zh==" is refused because its last symbol, 33, has a
        // low bit set. Each byte string thus has just one accepted spelling.
        const int unused_mask = tail == 2 ? 0x0F : 0x03;
        if ((symbol_value(last) & unused_mask) != 0)
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, data_length - 1));
    }
    std::string out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        // Bits already written out are shifted off the top of the unsigned accumulator; at most 12
        // are pending at a time, so none still needed is lost.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

std::expected<void, std::string> check_utf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Both helpers read `i` by reference, so the reported index is the start of the broken
    // sequence, not the byte that broke it.
    auto invalid = [&](std::size_t length) {
        return std::unexpected(fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, i));
    };
    auto incomplete = [&] { return std::unexpected(fmt::format("incomplete utf-8 byte sequence from index {}", i)); };
    while (i < n) {
        const unsigned char first = at(i);
        if (first < 0x80) {
            ++i;
            continue;
        }
        int width = 0;
        if (first >= 0xC2 && first <= 0xDF) width = 2;
        else if (first >= 0xE0 && first <= 0xEF) width = 3;
        else if (first >= 0xF0 && first <= 0xF4) width = 4;
        // Stray continuation bytes, C0 and C1 (overlong forms only) and F5 upwards cannot start a
        // sequence.
        if (width == 0) return invalid(1);
        if (i + 1 >= n) return incomplete();
        const unsigned char second = at(i + 1);
        bool second_ok = continuation(second);
        // Tighter second bytes shut out overlong forms (E0, F0), surrogates (ED) and code points
        // above U+10FFFF (F4).
        if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
        else if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        else if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
        else if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        if (!second_ok) return invalid(1);
        for (int k = 2; k < width; ++k) {
            if (i + static_cast<std::size_t>(k) >= n) return incomplete();
            // The length counts the bytes that were still well formed: E2 82 41 reports 2 bytes,
            // whereas E2 82 at the end of the text is incomplete.
            if (!continuation(at(i + static_cast<std::size_t>(k)))) return invalid(static_cast<std::size_t>(k));
        }
        i += static_cast<std::size_t>(width);
    }
    return {};
}

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
    // Only the ends are trimmed; a line break inside the text is an invalid symbol.
    auto bytes = decode_base64_strict(trim_unicode_space(text));
    if (!bytes) return bytes;
    if (auto utf8 = check_utf8(*bytes); !utf8) return std::unexpected(utf8.error());
    return bytes;
}

}  // namespace vyn::desktop::update
