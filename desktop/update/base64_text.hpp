#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::update {

// Strict standard base64 (RFC 4648 alphabet, "=" padding to a whole group required,
// unused bits of the last symbol zero), without trimming. Errors:
// "Invalid symbol B, offset N.", "Invalid input length: N", "Invalid last symbol B,
// offset N." and "Invalid padding".
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Where the bytes stop being UTF-8: "invalid utf-8 sequence of N bytes from index I"
// or "incomplete utf-8 byte sequence from index I"; nothing for valid text.
std::expected<void, std::string> check_utf8(std::string_view bytes);

// Unicode white space trimmed off both ends, decoded strictly, and the result must be
// UTF-8 text.
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

}  // namespace vyn::desktop::update
