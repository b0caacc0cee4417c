#include "core/sip/text.hpp"

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/runtime/utf8.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vyn::sip {
namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Only Latin-1 code points reach here; wider ones are never produced.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = runtime::decode_utf8_front(bytes)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
            continue;
        }
        // Replace the longest start of a sequence that could still have been valid,
        // or one byte when the first cannot begin one.
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        std::size_t need = (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3 : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 1;
        std::size_t taken = 1;
        while (taken < need && taken < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[taken]);
            unsigned char lo = 0x80;
            unsigned char hi = 0xBF;
            if (taken == 1) {
                if (b0 == 0xE0) lo = 0xA0;
                if (b0 == 0xED) hi = 0x9F;
                if (b0 == 0xF0) lo = 0x90;
                if (b0 == 0xF4) hi = 0x8F;
            }
            if (b < lo || b > hi) break;
            ++taken;
        }
        out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(taken);
    }
    return out;
}

std::size_t find_unicode_whitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = runtime::decode_utf8_front(text.substr(pos));
        if (!decoded) {
            ++pos;
            continue;
        }
        if (runtime::is_unicode_space(decoded->code_point)) return pos;
        pos += decoded->length;
    }
    return std::string_view::npos;
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string percent_decode_uri(std::string_view input) {
    std::string bytes;
    bytes.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = runtime::hex_digit_value(input[i + 1]);
            const int lo = runtime::hex_digit_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(input[i]);
    }
    if (is_valid_utf8(bytes)) return bytes;
    std::string latin1;
    latin1.reserve(bytes.size() * 2);
    for (const char c : bytes) append_utf8(latin1, static_cast<unsigned char>(c));
    return latin1;
}

std::string percent_encode_param(std::string_view text) {
    static constexpr std::string_view kKept = "!$&'()*+-./:[]_~";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (alnum || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string random_alnum(std::size_t length) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    // One generator call per batch: each call pays the generator's own checks, which
    // cost more than the bytes. A rejected draw only takes another batch.
    std::vector<unsigned char> raw;
    std::size_t next = 0;
    while (out.size() < length) {
        if (next == raw.size()) {
            raw.assign(4 * (length - out.size()), 0);
            if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
                throw std::runtime_error("system random generator failed");
            }
            next = 0;
        }
        const std::uint32_t value = (std::uint32_t{raw[next]} << 24) | (std::uint32_t{raw[next + 1]} << 16) |
                                    (std::uint32_t{raw[next + 2]} << 8) | std::uint32_t{raw[next + 3]};
        next += 4;
        // Rejection keeps the draw uniform: the top five bits select 31 of 32 halves,
        // and the top six bits then index one of 62 characters.
        if ((value >> 27) >= 31) continue;
        out.push_back(kAlphabet[value >> 26]);
    }
    return out;
}

std::optional<QuotedString> read_quoted_string(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"') return QuotedString{std::move(out), i + 1};
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return std::nullopt;
}

std::string escape_quoted_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace vyn::sip
