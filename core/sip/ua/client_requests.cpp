#include "core/sip/ua/client_requests.hpp"

namespace vyn::sip {

SipHeaders build_request_with_push(SipClient& client, const SipTransport& transport, const SipMethod& method,
                                   std::string_view call_id, std::string_view local_tag, std::string_view remote_uri,
                                   std::optional<std::string_view> remote_tag, std::uint32_t cseq) {
    const auto push = client.push_params.copy();
    const auto contact_host = contact_host_for_client(client);
    return build_outgoing_request(client.account, transport, contact_host, method, call_id, local_tag, remote_uri,
                                  remote_tag, cseq, push);
}

SipHeaders build_request(SipClient& client, const SipMethod& method, std::string_view call_id,
                         std::string_view local_tag, std::string_view remote_uri,
                         std::optional<std::string_view> remote_tag, std::uint32_t cseq) {
    const auto transport = current_transport(client);
    return build_request_with_push(client, *transport, method, call_id, local_tag, remote_uri, remote_tag, cseq);
}

std::string contact_host_for_client(SipClient& client) {
    const auto transport = current_transport(client);
    return resolve_contact_host(client.account, *transport);
}

std::string build_contact_with_push(SipClient& client) {
    return contact_transport_params(client.account, contact_host_for_client(client), account::PushParams{},
                                    client.account.expires_secs);
}

std::string client_user_agent(const SipClient& client) {
    return user_agent_value(client.account.app_version, client.account.platform);
}

}  // namespace vyn::sip
