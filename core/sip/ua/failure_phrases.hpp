#pragma once

#include <cstdint>
#include <string_view>

namespace vyn::sip {

// The phrase the dial's failure text and the transfer-outcome NOTIFY attach to a SIP
// failure status: "Not Found", "Busy Here", ..., else "Request Failure" below 500 and
// "Server Error" from 500.
std::string_view failure_reason_phrase(std::uint16_t status);

// The reason phrase of the final response with which an incoming call is declined.
std::string_view decline_reason_phrase(std::uint16_t status);

// The phrase of 481, the answer to a request for a dialog or transaction this client does not have.
inline constexpr std::string_view kNoDialogPhrase = "Call/Transaction Does Not Exist";

}  // namespace vyn::sip
