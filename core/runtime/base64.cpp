#include "core/runtime/base64.hpp"

#include <array>

#include <fmt/format.h>

#include "core/runtime/unicode_space.hpp"

namespace vyn::runtime {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr auto kDecode = decode_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

template <typename Byte>
std::string encode(std::span<const Byte> bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = at(i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kPad;
    }
    return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) { return encode(std::span<const char>(bytes.data(), bytes.size())); }

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes); }

std::expected<std::string, std::string> decode_base64(std::string_view text, Base64Options options) {
    if (options.trim_unicode_space) text = trim_unicode_space(text);
    // Symbols up to the first padding byte; anything outside the alphabet before it is
    // an invalid symbol.
    std::size_t symbols = 0;
    while (symbols < text.size() && text[symbols] != kPad) {
        if (kDecode[static_cast<unsigned char>(text[symbols])] < 0)
            return std::unexpected(invalid_symbol(symbols, static_cast<unsigned char>(text[symbols])));
        ++symbols;
    }
    const std::size_t padding = text.size() - symbols;
    const std::size_t in_last_quad = symbols % 4;
    if (padding > 0) {
        // Padding may only fill the third and fourth places of a quad, and nothing but
        // padding may follow it.
        if (in_last_quad < 2) return std::unexpected(invalid_symbol(symbols, kPad));
        for (std::size_t i = symbols; i < text.size(); ++i)
            if (text[i] != kPad) return std::unexpected(invalid_symbol(symbols, kPad));
        if (padding != 4 - in_last_quad) return std::unexpected(std::string("Invalid padding"));
    } else if (in_last_quad == 1) {
        return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    } else if (in_last_quad != 0) {
        return std::unexpected(std::string("Invalid padding"));
    }

    if (in_last_quad != 0) {
        // The unused low bits of the last symbol must be zero, or two texts would decode
        // to the same bytes.
        const unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
        const int unused_mask = in_last_quad == 2 ? 0x0F : 0x03;
        if ((kDecode[last] & unused_mask) != 0)
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
    }

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace vyn::runtime
