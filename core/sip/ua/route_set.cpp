#include "core/sip/ua/route_set.hpp"

#include <algorithm>
#include <charconv>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/ua/header_readers.hpp"

namespace vyn::sip {
namespace {

// The URI's parameters (";name[=value]" pieces after the host part, before any "?").
bool has_param(std::string_view params, std::string_view name, std::string_view value = {}) {
    for (const auto piece : split_pieces(params, ';')) {
        const auto eq = piece.find('=');
        const auto key = runtime::trim_ascii_space(piece.substr(0, eq));
        if (!runtime::ascii_iequals(key, name)) continue;
        if (value.empty()) return true;
        if (eq != std::string_view::npos && runtime::ascii_iequals(runtime::trim_ascii_space(piece.substr(eq + 1)), value)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> record_route_values(const SipHeaders& headers) {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (runtime::ascii_iequals(header.name, "Record-Route")) split_header_values(header.value, values);
    }
    return values;
}

std::vector<std::string> callee_route_set(const SipHeaders& invite_headers) {
    return record_route_values(invite_headers);
}

std::vector<std::string> caller_route_set(const SipHeaders& response_headers) {
    auto values = record_route_values(response_headers);
    std::ranges::reverse(values);
    return values;
}

SipMessage new_routed_request(SipMethod method, const std::string& remote_target,
                              const std::vector<std::string>& route_set, SipHeaders headers,
                              std::optional<std::string> body) {
    SipHeaders routes;
    for (const auto& route : route_set) routes.push_back({"Route", route});
    auto at = std::ranges::find_if(headers, [](const SipHeader& h) { return runtime::ascii_iequals(h.name, "Max-Forwards"); });
    at = at == headers.end() ? headers.end() : at + 1;
    headers.insert(at, routes.begin(), routes.end());
    return new_sip_request(std::move(method), remote_target, std::move(headers), std::move(body));
}

std::optional<UriHop> uri_hop(std::string_view uri) {
    uri = runtime::trim_ascii_space(uri);
    bool secure = false;
    if (uri.size() >= 5 && runtime::ascii_iequals(uri.substr(0, 5), "sips:")) {
        secure = true;
        uri.remove_prefix(5);
    } else if (uri.size() >= 4 && runtime::ascii_iequals(uri.substr(0, 4), "sip:")) {
        uri.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    uri = uri.substr(0, uri.find('?'));
    if (const auto at = uri.rfind('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
    std::string_view hostport = uri;
    std::string_view params;
    if (const auto semi = uri.find(';'); semi != std::string_view::npos) {
        hostport = uri.substr(0, semi);
        params = uri.substr(semi + 1);
    }
    UriHop hop;
    std::string_view port_text;
    if (hostport.starts_with('[')) {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hop.host = std::string(hostport.substr(1, close - 1));
        const auto rest = hostport.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        const auto colon = hostport.find(':');
        hop.host = std::string(hostport.substr(0, colon));
        if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
    }
    if (hop.host.empty()) return std::nullopt;
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return std::nullopt;
        hop.port = static_cast<std::uint16_t>(value);
    } else {
        hop.port = secure || has_param(params, "transport", "tls") ? 5061 : 5060;
    }
    return hop;
}

std::optional<UriHop> request_next_hop(const SipMessage& request) {
    const auto first = std::ranges::find_if(request.headers, [](const SipHeader& h) { return runtime::ascii_iequals(h.name, "Route"); });
    if (first == request.headers.end()) return std::nullopt;
    std::vector<std::string> values;
    split_header_values(first->value, values);
    if (values.empty()) return std::nullopt;
    const auto uri = name_addr_uri(values.front());
    return uri ? uri_hop(*uri) : std::nullopt;
}

}  // namespace vyn::sip
