#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace vyn::test {

// "<what>: <the system's text for errno>", for the call that just failed.
inline std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace vyn::test
