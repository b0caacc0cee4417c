#include "core/sip/request_builder.hpp"

#include <fmt/format.h>

#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

// 1 to 64 bytes of letters, digits, blank, "+", "-", "." and "_" once trimmed.
std::optional<std::string_view> product_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = runtime::trim_unicode_space(*text);
    if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
    for (const char c : trimmed) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '+' || c == '-' || c == '.' || c == '_';
        if (!ok) return std::nullopt;
    }
    return trimmed;
}

std::string_view transport_param(account::TransportKind kind) {
    switch (kind) {
        case account::TransportKind::udp: return "";
        case account::TransportKind::tcp: return ";transport=tcp";
        case account::TransportKind::tls: return ";transport=tls";
        case account::TransportKind::wss: return ";transport=ws";
    }
    return "";
}

std::string instance_param(const std::optional<std::string>& instance_id) {
    if (!instance_id || instance_id->empty() || instance_id->size() > 128) return "";
    for (const char c : *instance_id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == ':' || c == '_';
        if (!ok) return "";
    }
    return fmt::format(";+sip.instance=\"<{}>\"", *instance_id);
}

std::string_view transport_token(const SipTransport& transport) {
    if (transport.is_datagram()) return "UDP";
    return transport.stream()->kind == StreamKind::tls ? "TLS" : "TCP";
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::string push_contact_params(const account::PushParams& push) {
    if (!present(push.pn_provider) || !present(push.pn_param) || !present(push.pn_prid)) return "";
    return fmt::format(";pn-provider={};pn-param={};pn-prid={}", percent_encode_param(*push.pn_provider),
                       percent_encode_param(*push.pn_param), percent_encode_param(*push.pn_prid));
}

std::string user_agent_value(const std::optional<std::string>& version, const std::optional<std::string>& detail) {
    const auto used_version = product_text(version).value_or(kFallbackVersion);
    if (const auto used_detail = product_text(detail)) {
        return fmt::format("{}/{} ({})", kProductToken, used_version, *used_detail);
    }
    return fmt::format("{}/{}", kProductToken, used_version);
}

std::string contact_transport_params(const account::AccountConfig& account, std::string_view host_port,
                                     const account::PushParams& push, std::uint32_t expires) {
    return fmt::format("<sip:{}@{}{}{}>{};expires={}", account.username, host_port,
                       transport_param(account.registrar.transport), push_contact_params(push),
                       instance_param(account.instance_id), expires);
}

std::string contact_host_for_client(const RequestContext& context) {
    return resolve_contact_host(context.current_transport, context.prober);
}

std::string build_contact_for_client(const RequestContext& context) {
    return contact_transport_params(context.account, contact_host_for_client(context), account::PushParams{},
                                    context.account.expires_secs);
}

SipHeaders build_outgoing_request(const account::AccountConfig& account, const SipTransport& via_transport,
                                  std::string_view contact_host_port, SipMethod method, std::string_view call_id,
                                  std::string_view from_tag, std::string_view to_uri,
                                  std::optional<std::string_view> to_tag, std::uint32_t cseq,
                                  const account::PushParams& push, const LocalAddressProber& prober) {
    const bool is_register = method.kind == SipMethod::Kind::REGISTER;
    const auto& contact_push = is_register ? push : account::PushParams{};

    SipHeaders headers;
    headers.reserve(9);
    headers.push_back({"Via", fmt::format("SIP/2.0/{} {};branch=z9hG4bK{};rport", transport_token(via_transport),
                                          resolve_contact_host(via_transport, prober), random_alnum(12))});
    // Our display name is a quoted string: its quotes and backslashes are escaped
    // so that it cannot end the string early.
    headers.push_back({"From", fmt::format("\"{}\" <sip:{}@{}>;tag={}", escape_quoted_string(account.display_name),
                                           account.username, account.realm, from_tag)});
    headers.push_back({"To", to_tag ? fmt::format("<{}>;tag={}", to_uri, *to_tag) : fmt::format("<{}>", to_uri)});
    headers.push_back({"Call-ID", std::string(call_id)});
    headers.push_back({"CSeq", fmt::format("{} {}", cseq, sip_method_name(method))});
    headers.push_back({"Max-Forwards", "70"});
    headers.push_back({"User-Agent", user_agent_value(account.app_version, account.platform)});
    headers.push_back(
        {"Contact", contact_transport_params(account, contact_host_port, contact_push, account.expires_secs)});
    headers.push_back({"Allow", std::string(kAllowedMethods)});
    return headers;
}

SipHeaders build_outgoing_request(const RequestContext& context, const SipTransport& transport,
                                  const OutgoingRequest& request, const account::PushParams& push) {
    const auto to_tag = request.to_tag ? std::optional<std::string_view>(*request.to_tag) : std::nullopt;
    return build_outgoing_request(context.account, transport, contact_host_for_client(context), request.method,
                                  request.call_id, request.from_tag, request.to_uri, to_tag, request.cseq, push,
                                  context.prober);
}

}  // namespace vyn::sip
