#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::update {

// Where the bytes stop being UTF-8: "invalid utf-8 sequence of N bytes from index I"
// or "incomplete utf-8 byte sequence from index I"; nothing for valid text.
std::expected<void, std::string> check_utf8(std::string_view bytes);

// A key or signature text as the publisher hands it out: base64 with Unicode white
// space around it, decoded strictly, and the result must be UTF-8 text.
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

}  // namespace vyn::desktop::update
