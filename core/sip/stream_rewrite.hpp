#pragma once

#include <string>
#include <string_view>

namespace vyn::sip {

// The form in which a message goes out on a stream: CR LF line ends, empty head lines
// dropped, exactly one Content-Length (in the place of the first one, or after the
// last line) carrying the true body length. CR and NUL left inside a line become
// blanks. The body is kept byte for byte.
std::string rewrite_for_stream(std::string_view text);

}  // namespace vyn::sip
