#include "core/sip/message.hpp"

#include <array>
#include <utility>

#include "core/runtime/ascii_text.hpp"

namespace vyn::sip {
namespace {

constexpr std::array<std::string_view, 10> kKnownMethods = {
    "INVITE", "ACK", "BYE", "CANCEL", "REGISTER", "OPTIONS", "REFER", "NOTIFY", "INFO", "UPDATE",
};

}  // namespace

SipMethod SipMethod::from_token(std::string_view token) {
    for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
        if (token == kKnownMethods[i]) return known(static_cast<Kind>(i));
    }
    return SipMethod{Kind::Other, std::string(token)};
}

std::string_view sip_method_name(const SipMethod& method) {
    if (method.kind == SipMethod::Kind::Other) return method.other;
    return kKnownMethods[static_cast<std::size_t>(method.kind)];
}

SipMessage new_sip_request(SipMethod method, std::string uri, SipHeaders headers, std::optional<std::string> body) {
    return SipMessage{SipRequestLine{std::move(method), std::move(uri), std::string(kSipVersion)}, std::move(headers),
                      std::move(body)};
}

SipMessage new_sip_response(std::uint16_t status, std::string_view reason, SipHeaders headers,
                            std::optional<std::string> body) {
    return SipMessage{SipStatusLine{std::string(kSipVersion), status, std::string(reason)}, std::move(headers),
                      std::move(body)};
}

std::optional<std::string_view> find_header(const SipHeaders& headers, std::string_view name) {
    // Names compare without regard to ASCII case; values byte for byte.
    for (const auto& header : headers) {
        if (runtime::ascii_iequals(header.name, name)) return std::string_view(header.value);
    }
    return std::nullopt;
}

}  // namespace vyn::sip
