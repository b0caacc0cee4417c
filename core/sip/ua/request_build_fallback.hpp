#pragma once

// Stand-in for the wire layer's request construction until it is published there;
// same names and signatures, so call sites stay when it moves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/sip/message.hpp"
#include "core/sip/transport.hpp"

namespace vyn::sip {

inline constexpr std::string_view kAllowValue = "INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, INFO, NOTIFY, UPDATE";

std::string user_agent_value(const std::optional<std::string>& version, const std::optional<std::string>& detail);
std::string push_contact_params(const account::PushParams& push);
std::string contact_transport_params(const account::AccountConfig& account, std::string_view host_port,
                                     const account::PushParams& push, std::uint32_t expires);
// "host:port" announced for this transport (IPv6 in brackets).
std::string resolve_contact_host(const account::AccountConfig& account, const SipTransport& transport);
SipHeaders build_outgoing_request(const account::AccountConfig& account, const SipTransport& via_transport,
                                  std::string_view contact_host_port, const SipMethod& method, std::string_view call_id,
                                  std::string_view from_tag, std::string_view to_uri,
                                  std::optional<std::string_view> to_tag, std::uint32_t cseq,
                                  const account::PushParams& push);

}  // namespace vyn::sip
