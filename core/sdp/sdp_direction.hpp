#pragma once

#include <string>
#include <string_view>

namespace vyn::sdp {

inline constexpr std::string_view kSendRecv = "a=sendrecv";
inline constexpr std::string_view kSendOnly = "a=sendonly";
inline constexpr std::string_view kRecvOnly = "a=recvonly";
inline constexpr std::string_view kInactive = "a=inactive";

// Puts `direction` (its first 10 characters) at the end of every live audio section
// (an "m=audio" line whose port is not 0, up to the next m= line) and drops the
// section's own direction lines. Other lines stay; the result has CRLF line ends and
// a final CRLF.
std::string rewrite_sdp_direction(std::string_view sdp_text, std::string_view direction);

}  // namespace vyn::sdp
