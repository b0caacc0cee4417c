#pragma once

// The final responses this side sends to an incoming INVITE: the decline with its
// phrase and Reason, and the header list of the 200 OK. Both copy every Via of the
// INVITE in order, so the response finds its way back through every proxy, and the
// 200 OK also copies every Record-Route so later requests of the dialog come back the
// same way.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"

namespace vyn::engine {

// "Temporarily Unavailable" (480), "Busy Here" (486), "Request Terminated" (487), else
// "Decline".
std::string_view decline_reason_phrase(std::uint16_t status);

// A decline must be a final failure: 300 to 699. Fails "invalid decline status <n>".
std::expected<void, std::string> check_decline_status(std::uint16_t status);

// Keeps letters, digits, blank, "-", "." and "_" (ASCII), at most 64 of them.
std::string reason_header_text(std::string_view reason);

// `SIP;cause=<status>;text="<cleaned>"`, or nothing when no reason is given or nothing of
// it is kept.
std::optional<std::string> reason_header_value(std::uint16_t status, const std::optional<std::string>& reason);

// What a final response takes from the dialog and the user agent.
struct FinalResponseParts {
    std::string to;          // the INVITE's To with our local tag
    std::string call_id;     // the dialog's Call-ID
    std::string user_agent;  // the User-Agent value
};

// Via (all), From, To, Call-ID, CSeq (left out when the INVITE's does not read),
// User-Agent and Reason when given. No Contact, no body.
sip::SipHeaders decline_response_headers(const sip::SipHeaders& invite, const FinalResponseParts& parts,
                                         const std::optional<std::string>& reason_value);

// Via (all), Record-Route (all), From, To, Call-ID, CSeq, Contact, Content-Type
// "application/sdp", User-Agent. The session-timer headers are appended by the caller.
sip::SipHeaders answer_response_headers(const sip::SipHeaders& invite, const FinalResponseParts& parts,
                                        std::string_view contact);

}  // namespace vyn::engine
