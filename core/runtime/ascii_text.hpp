#pragma once

#include <string>
#include <string_view>

namespace vyn::runtime {

// `text` without ASCII white space (space, \t, \n, \r, \f, \v) at either end.
std::string_view trim_ascii_space(std::string_view text);

// `c` in lower case when it is an ASCII capital; every other byte as it is.
char ascii_lower(char c);

// `text` with its ASCII capitals in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are the same bytes once ASCII capitals are folded; bytes above
// 0x7F must match exactly, so UTF-8 text is never folded halfway.
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit (either case), or -1 when `c` is not one.
int hex_digit_value(char c);

}  // namespace vyn::runtime
