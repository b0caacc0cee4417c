#pragma once

// The incoming call that a final response (answer or decline) goes to: its dialog with
// the stored INVITE, and what the response takes from the dialog and the user agent.

#include <expected>
#include <string>

#include "core/engine/calls/final_response.hpp"
#include "core/engine/records/engine_error.hpp"
#include "core/sip/ua/client.hpp"
#include "core/sip/ua/dialog.hpp"

namespace vyn::engine {

struct AnswerableInvite {
    sip::Dialog dialog;  // holds the INVITE
    FinalResponseParts parts;
};

// Errors: "unknown call", "no stored INVITE".
std::expected<AnswerableInvite, EngineError> answerable_invite(sip::SipClient& client, const std::string& call_id);

}  // namespace vyn::engine
