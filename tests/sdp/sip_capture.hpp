#pragma once

// Reading SIP messages back out of a sipp message log, for the interop tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sdp::test {

// The body of the first message in `log` whose start line begins with `start_line`
// (e.g. "SIP/2.0 200" or "INVITE "), cut to its Content-Length.
std::optional<std::string> find_message_body(std::string_view log, std::string_view start_line);

// The bodies of every such message, in log order.
std::vector<std::string> find_message_bodies(std::string_view log, std::string_view start_line);

}  // namespace vyn::sdp::test
