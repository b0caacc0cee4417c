#include "desktop/update/signed_text.hpp"

#include <fmt/format.h>

#include "core/runtime/base64.hpp"

namespace vyn::desktop::update {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::expected<void, std::string> check_utf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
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
        if (width == 0) return invalid(1);
        if (i + 1 >= n) return incomplete();
        const unsigned char second = at(i + 1);
        bool second_ok = continuation(second);
        if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
        else if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        else if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
        else if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        if (!second_ok) return invalid(1);
        for (int k = 2; k < width; ++k) {
            if (i + static_cast<std::size_t>(k) >= n) return incomplete();
            if (!continuation(at(i + static_cast<std::size_t>(k)))) return invalid(static_cast<std::size_t>(k));
        }
        i += static_cast<std::size_t>(width);
    }
    return {};
}

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
    auto bytes = runtime::decode_base64(text, {.trim_unicode_space = true});
    if (!bytes) return bytes;
    if (auto utf8 = check_utf8(*bytes); !utf8) return std::unexpected(utf8.error());
    return bytes;
}

}  // namespace vyn::desktop::update
