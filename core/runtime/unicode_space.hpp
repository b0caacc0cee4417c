#pragma once

#include <string_view>

namespace vyn::runtime {

// Whether the code point has Unicode's White_Space property.
bool is_unicode_space(char32_t code_point);

// `text` without Unicode white space at either end (valid UTF-8 expected; a broken
// sequence ends the trimming where it stands).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vyn::runtime
