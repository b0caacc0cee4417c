#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/sip/contact_host.hpp"
#include "core/sip/message.hpp"
#include "core/sip/transport.hpp"

namespace vyn::sip {

inline constexpr std::string_view kProductToken = "VYN-Softphone";
inline constexpr std::string_view kFallbackVersion = "0.6.49";
inline constexpr std::string_view kAllowedMethods = "INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, INFO, NOTIFY, UPDATE";

// What the builders read of the user agent: its account and its current transport
// (taken under the user agent's transport lock, which is released before building).
struct RequestContext {
    const account::AccountConfig& account;
    SipTransport current_transport;
    const LocalAddressProber& prober = default_local_address_prober();
};

// The per-request values of the nine headers.
struct OutgoingRequest {
    SipMethod method;
    std::string call_id;
    std::string from_tag;
    std::string to_uri;
    std::optional<std::string> to_tag;
    std::uint32_t cseq = 0;
};

// Via, From, To, Call-ID, CSeq, Max-Forwards, User-Agent, Contact, Allow, in this
// order. Via names `transport`; Contact names the current transport. Only a
// REGISTER's Contact carries push parameters.
SipHeaders build_outgoing_request(const RequestContext& context, const SipTransport& transport,
                                  const OutgoingRequest& request, const account::PushParams& push);

// The same with the Contact's "host:port" already resolved (for the current transport)
// and the per-request values spelled out.
SipHeaders build_outgoing_request(const account::AccountConfig& account, const SipTransport& via_transport,
                                  std::string_view contact_host_port, SipMethod method, std::string_view call_id,
                                  std::string_view from_tag, std::string_view to_uri,
                                  std::optional<std::string_view> to_tag, std::uint32_t cseq,
                                  const account::PushParams& push,
                                  const LocalAddressProber& prober = default_local_address_prober());

// "<sip:user@host:port;transport=..;pn-..>;+sip.instance=\"<..>\";expires=N".
std::string contact_transport_params(const account::AccountConfig& account, std::string_view host_port,
                                     const account::PushParams& push, std::uint32_t expires);

// The Contact for answers on the current transport: account expiry, never push
// parameters.
std::string build_contact_for_client(const RequestContext& context);

// resolve_contact_host for the current transport.
std::string contact_host_for_client(const RequestContext& context);

// ";pn-provider=..;pn-param=..;pn-prid=.." when all three are present and non-empty.
std::string push_contact_params(const account::PushParams& push);

// "VYN-Softphone/<version>[ (<detail>)]"; unusable texts fall back or drop out.
std::string user_agent_value(const std::optional<std::string>& version, const std::optional<std::string>& detail);

}  // namespace vyn::sip
