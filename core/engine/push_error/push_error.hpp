#pragma once

#include <cstdint>
#include <string_view>

namespace vyn::engine {

// Unusable push registration parameters (pn-provider, pn-param, pn-prid).
enum class PushError : std::uint8_t { Incomplete, InvalidValue, TooLarge };

std::string_view push_error_text(PushError error);

}  // namespace vyn::engine
