#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::engine {

// The request URI for a dial or transfer target: a target holding a control character,
// a blank, '<', '>' or '"' is refused (nothing); "sip:"/"sips:" in any letter case is
// used as given; "tel:" is stripped and the number up to its first ';' wrapped; anything
// else is wrapped as "sip:<target>@<realm>".
std::optional<std::string> dial_request_uri(std::string_view target, std::string_view realm);

}  // namespace vyn::engine
