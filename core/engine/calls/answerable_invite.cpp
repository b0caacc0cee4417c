#include "core/engine/calls/answerable_invite.hpp"

#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/response_builders.hpp"

namespace vyn::engine {

std::expected<AnswerableInvite, EngineError> answerable_invite(sip::SipClient& client, const std::string& call_id) {
    std::optional<sip::Dialog> dialog = sip::clone_dialog(client, sip::CallKey(call_id));
    if (!dialog) {
        return std::unexpected(EngineError::message("unknown call"));
    }
    if (!dialog->invite) {
        return std::unexpected(EngineError::message("no stored INVITE"));
    }
    FinalResponseParts parts{sip::local_tag_header(client, dialog->invite->headers, dialog->local_tag),
                             dialog->call_id, sip::client_user_agent(client)};
    return AnswerableInvite{std::move(*dialog), std::move(parts)};
}

}  // namespace vyn::engine
