#pragma once

// Base64 of RFC 4648 with the standard alphabet and "=" padding. The decoder is strict:
// SDES keys are accepted only in their one canonical spelling, so a length that is not
// a multiple of four, missing or misplaced padding, non-zero unused bits in the last
// symbol, white space or any other character all refuse the text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sdp {

std::string encode_base64(std::span<const std::uint8_t> bytes);

std::optional<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text);

}  // namespace vyn::sdp
