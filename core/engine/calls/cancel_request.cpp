#include "core/engine/calls/cancel_request.hpp"

#include <string>

#include <fmt/format.h>

namespace vyn::engine {

sip::SipMessage build_cancel_request(const sip::SipMessage& invite, std::uint32_t cseq) {
    sip::SipHeaders headers;
    for (const std::string_view name : {"Via", "From", "To", "Call-ID", "Max-Forwards"}) {
        if (const auto value = sip::find_header(invite.headers, name)) {
            headers.push_back(sip::SipHeader{std::string(name), std::string(*value)});
        }
    }
    headers.push_back(sip::SipHeader{"CSeq", fmt::format("{} CANCEL", cseq)});
    std::string uri;
    if (const auto* line = invite.request()) {
        uri = line->uri;
    }
    return sip::new_sip_request(sip::SipMethod::known(sip::SipMethod::Kind::CANCEL), std::move(uri),
                                std::move(headers), std::nullopt);
}

}  // namespace vyn::engine
