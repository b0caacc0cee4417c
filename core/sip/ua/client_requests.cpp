#include "core/sip/ua/client_requests.hpp"

#include <algorithm>

namespace vyn::sip {

RequestContext request_context(SipClient& client) {
    return RequestContext{client.account, *current_transport(client)};
}

SipHeaders build_request_with_push(SipClient& client, const SipTransport& transport,
                                   const SipMethod& method, std::string_view call_id,
                                   std::string_view local_tag, std::string_view remote_uri,
                                   std::optional<std::string_view> remote_tag, std::uint32_t cseq) {
    const auto push = client.push_params.copy();
    OutgoingRequest request{method,
                            std::string(call_id),
                            std::string(local_tag),
                            std::string(remote_uri),
                            remote_tag ? std::optional<std::string>(*remote_tag) : std::nullopt,
                            cseq};
    return build_outgoing_request(request_context(client), transport, request, push);
}

SipHeaders build_request(SipClient& client, const SipMethod& method, std::string_view call_id,
                         std::string_view local_tag, std::string_view remote_uri,
                         std::optional<std::string_view> remote_tag, std::uint32_t cseq) {
    const auto transport = current_transport(client);
    return build_request_with_push(client, *transport, method, call_id, local_tag, remote_uri,
                                   remote_tag, cseq);
}

std::string contact_host_for_client(SipClient& client) {
    return sip::contact_host_for_client(request_context(client));
}

std::string build_contact_with_push(SipClient& client) {
    return build_contact_for_client(request_context(client));
}

std::string client_user_agent(const SipClient& client) {
    return user_agent_value(client.account.app_version, client.account.platform);
}

}  // namespace vyn::sip
