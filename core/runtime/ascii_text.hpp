#pragma once

#include <string>
#include <string_view>

namespace vyn::runtime {

// `text` without ASCII white space (space, \t, \n, \r, \f, \v) at either end.
std::string_view trim_ascii_space(std::string_view text);

// `text` with its ASCII capitals in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace vyn::runtime
