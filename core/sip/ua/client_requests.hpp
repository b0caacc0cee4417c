#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"
#include "core/sip/request_builder.hpp"
#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// The nine standard headers for a request leaving on `transport`, with the client's
// current push parameters (they reach a REGISTER's Contact only). The Contact names the
// client's current transport.
SipHeaders build_request_with_push(SipClient& client, const SipTransport& transport,
                                   const SipMethod& method, std::string_view call_id,
                                   std::string_view local_tag, std::string_view remote_uri,
                                   std::optional<std::string_view> remote_tag, std::uint32_t cseq);

// As build_request_with_push for the current transport.
SipHeaders build_request(SipClient& client, const SipMethod& method, std::string_view call_id,
                         std::string_view local_tag, std::string_view remote_uri,
                         std::optional<std::string_view> remote_tag, std::uint32_t cseq);

// "host:port" announced for the current transport.
std::string contact_host_for_client(SipClient& client);

// What the wire layer's builders read of the client.
RequestContext request_context(SipClient& client);

// The client's own Contact for responses: current transport, account expiry, no push
// parameters.
std::string build_contact_with_push(SipClient& client);

std::string client_user_agent(const SipClient& client);

}  // namespace vyn::sip
