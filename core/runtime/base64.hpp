#pragma once

// Base64 of RFC 4648 with the standard alphabet and "=" padding: the one codec of the
// program (SDES keys, the HTTP bridge's bodies, the update's keys and signatures).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vyn::runtime {

std::string encode_base64(std::string_view bytes);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// What a caller forgives around the text. The text itself is always read strictly: in
// its one canonical spelling only (padding to a whole group, unused bits of the last
// symbol zero, nothing outside the alphabet), so two texts never decode alike.
struct Base64Options {
    // Unicode white space at either end is not part of the text (offsets in errors
    // then count from the trimmed text).
    bool trim_unicode_space = false;
};

// The bytes, or the failure: "Invalid symbol B, offset N." (B the byte's value),
// "Invalid input length: N", "Invalid last symbol B, offset N." or "Invalid padding".
std::expected<std::string, std::string> decode_base64(std::string_view text, Base64Options options = {});

}  // namespace vyn::runtime
