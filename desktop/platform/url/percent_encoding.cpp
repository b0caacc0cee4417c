/*
 * Percent-encodes and decodes URL text byte by byte. Encoding asks in_encode_set which bytes the
 * given part of a URL must escape; decoding needs no set and undoes whatever valid escapes it
 * finds.
 */
#include "desktop/platform/url/url_parts.hpp"

#include "core/runtime/ascii_text.hpp"

namespace vyn::desktop::platform::url_detail {
// The sets build on each other: query is contained in path, and path in the set handled by the
// last return. '%' is in none of them, so encoding leaves existing escapes alone.
bool in_encode_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7e) return true;
    if (set == EncodeSet::c0_control) return false;
    if (set == EncodeSet::fragment)
        return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    bool query = byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>';
    if (set == EncodeSet::query) return query;
    if (set == EncodeSet::special_query) return query || byte == '\'';
    bool path = query || byte == '?' || byte == '`' || byte == '{' || byte == '}';
    if (set == EncodeSet::path) return path;
    return path || byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
           (byte >= '[' && byte <= '^') || byte == '|';
}

void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands. Decoded output is not
        // scanned again, so "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && runtime::hex_digit_value(text[i + 1]) >= 0 &&
            runtime::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(runtime::hex_digit_value(text[i + 1]) * 16 + runtime::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace vyn::desktop::platform::url_detail
