#pragma once

#include <string>

namespace vyn::desktop::store {

// "<strerror text> (os error N)", the form every operating-system failure is reported in.
std::string os_error_text(int error_number);

}  // namespace vyn::desktop::store
