#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::http {

// Standard alphabet, with padding.
std::string base64_encode(std::string_view bytes);

// Standard alphabet with canonical padding only, and no stray bits in the last symbol.
// Errors: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." (B the byte's value) and "Invalid padding".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace vyn::desktop::http
