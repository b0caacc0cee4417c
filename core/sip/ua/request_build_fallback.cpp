#include "core/sip/ua/request_build_fallback.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/format.h>

#include "core/runtime/env.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/header_readers.hpp"

namespace vyn::sip {

namespace {

bool usable_token_text(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '+' || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_instance_id(const std::optional<std::string>& id) {
    if (!id || id->empty() || id->size() > 128) return false;
    for (char c : *id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool usable_local(const asio::ip::address& address, bool allow_loopback) {
    if (address.is_unspecified()) return false;
    if (address.is_loopback()) return allow_loopback;
    return true;
}

std::string host_text(const asio::ip::address& address) {
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

std::optional<asio::ip::address> probe_route(const asio::ip::udp::endpoint& toward) {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    std::error_code ec;
    socket.open(toward.protocol(), ec);
    if (ec) return std::nullopt;
    socket.connect(toward, ec);
    if (ec) return std::nullopt;
    auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return local.address();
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

std::string_view via_token(const SipTransport& transport) {
    if (transport.datagram()) return "UDP";
    return transport.stream()->kind == StreamKind::tls ? "TLS" : "TCP";
}

}  // namespace

std::string user_agent_value(const std::optional<std::string>& version, const std::optional<std::string>& detail) {
    std::string_view v = version ? trim_ascii(*version) : std::string_view{};
    if (!usable_token_text(v)) v = "0.6.49";
    const std::string_view d = detail ? trim_ascii(*detail) : std::string_view{};
    if (usable_token_text(d)) return fmt::format("VYN-Softphone/{} ({})", v, d);
    return fmt::format("VYN-Softphone/{}", v);
}

std::string push_contact_params(const account::PushParams& push) {
    if (!push.pn_provider || !push.pn_param || !push.pn_prid || push.pn_provider->empty() || push.pn_param->empty() ||
        push.pn_prid->empty())
        return {};
    return fmt::format(";pn-provider={};pn-param={};pn-prid={}", percent_encode_param(*push.pn_provider),
                       percent_encode_param(*push.pn_param), percent_encode_param(*push.pn_prid));
}

std::string contact_transport_params(const account::AccountConfig& account, std::string_view host_port,
                                     const account::PushParams& push, std::uint32_t expires) {
    std::string instance;
    if (valid_instance_id(account.instance_id)) instance = fmt::format(";+sip.instance=\"<{}>\"", *account.instance_id);
    return fmt::format("<sip:{}@{}{}{}>{};expires={}", account.username, host_port,
                       transport_param(account.registrar.transport), push_contact_params(push), instance, expires);
}

std::string resolve_contact_host(const account::AccountConfig& account, const SipTransport& transport) {
    const auto port = transport.local_addr().port;
    if (auto env = runtime::current_env().get("SOFTPHONE_CONTACT_HOST")) {
        auto trimmed = trim_unicode_whitespace(*env);
        if (!trimmed.empty() && is_valid_utf8(trimmed)) return fmt::format("{}:{}", trimmed, port);
    }
    const auto local = transport.local_addr().address;
    if (usable_local(local, false)) return fmt::format("{}:{}", host_text(local), port);
    const auto registrar_host = trim_ascii(account.registrar.host);
    if (!registrar_host.empty()) {
        std::error_code ec;
        const auto registrar = asio::ip::make_address(std::string(registrar_host), ec);
        if (!ec) {
            const std::uint16_t registrar_port = account.registrar.port == 0 ? 5060 : account.registrar.port;
            if (auto found = probe_route({registrar, registrar_port}); found && usable_local(*found, registrar.is_loopback()))
                return fmt::format("{}:{}", host_text(*found), port);
        }
    }
    if (auto found = probe_route({asio::ip::make_address_v4("9.9.9.9"), 80}))
        return fmt::format("{}:{}", host_text(*found), port);
    return fmt::format("127.0.0.1:{}", port);
}

SipHeaders build_outgoing_request(const account::AccountConfig& account, const SipTransport& via_transport,
                                  std::string_view contact_host_port, const SipMethod& method, std::string_view call_id,
                                  std::string_view from_tag, std::string_view to_uri,
                                  std::optional<std::string_view> to_tag, std::uint32_t cseq,
                                  const account::PushParams& push) {
    const bool is_register = method.kind == SipMethod::Kind::REGISTER;
    const account::PushParams none{};
    SipHeaders headers;
    headers.push_back({"Via", fmt::format("SIP/2.0/{} {};branch=z9hG4bK{};rport", via_token(via_transport),
                                          resolve_contact_host(account, via_transport), random_alnum(12))});
    headers.push_back({"From", fmt::format("\"{}\" <sip:{}@{}>;tag={}", escape_quoted_string(account.display_name),
                                           account.username, account.realm, from_tag)});
    headers.push_back({"To", to_tag ? fmt::format("<{}>;tag={}", to_uri, *to_tag) : fmt::format("<{}>", to_uri)});
    headers.push_back({"Call-ID", std::string(call_id)});
    headers.push_back({"CSeq", fmt::format("{} {}", cseq, sip_method_name(method))});
    headers.push_back({"Max-Forwards", "70"});
    headers.push_back({"User-Agent", user_agent_value(account.app_version, account.platform)});
    headers.push_back({"Contact", contact_transport_params(account, contact_host_port, is_register ? push : none,
                                                           account.expires_secs)});
    headers.push_back({"Allow", std::string(kAllowValue)});
    return headers;
}

}  // namespace vyn::sip
