#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace vyn::desktop::platform {

// The system's text for the error of the call that just failed (errno).
inline std::string system_text() { return std::strerror(errno); }

}  // namespace vyn::desktop::platform
