#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vyn::runtime {

struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};

// One UTF-8 sequence at the front of `bytes`, or nothing when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<Utf8Char> decode_utf8_front(std::string_view bytes);

// Whether every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vyn::runtime
