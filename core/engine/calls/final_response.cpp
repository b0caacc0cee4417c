#include "core/engine/calls/final_response.hpp"

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/ua/header_readers.hpp"

namespace vyn::engine {
namespace {

void copy_all(const sip::SipHeaders& from, std::string_view name, sip::SipHeaders& to) {
    for (const sip::SipHeader& h : from) {
        if (runtime::ascii_iequals(h.name, name)) {
            to.push_back(sip::SipHeader{std::string(name), h.value});
        }
    }
}

// Every Via, whether the request wrote it "Via" or "v", in order.
void copy_vias(const sip::SipHeaders& from, sip::SipHeaders& to) {
    for (const sip::SipHeader& h : from) {
        if (sip::is_via_name(h.name)) {
            to.push_back(sip::SipHeader{"Via", h.value});
        }
    }
}

// Via, From, To, Call-ID and CSeq: the part both final responses share.
sip::SipHeaders dialog_response_head(const sip::SipHeaders& invite, const FinalResponseParts& parts,
                                     bool with_record_route) {
    sip::SipHeaders headers;
    copy_vias(invite, headers);
    if (with_record_route) {
        copy_all(invite, "Record-Route", headers);
    }
    if (const auto from = sip::header_from(invite)) {
        headers.push_back(sip::SipHeader{"From", std::string(*from)});
    }
    headers.push_back(sip::SipHeader{"To", parts.to});
    headers.push_back(sip::SipHeader{"Call-ID", parts.call_id});
    if (const auto cseq = sip::parse_cseq(invite)) {
        headers.push_back(sip::SipHeader{"CSeq", fmt::format("{} {}", cseq->number, cseq->method)});
    }
    return headers;
}

}  // namespace

std::string_view decline_reason_phrase(std::uint16_t status) {
    switch (status) {
        case 480: return "Temporarily Unavailable";
        case 486: return "Busy Here";
        case 487: return "Request Terminated";
        default: break;
    }
    return "Decline";
}

std::expected<void, std::string> check_decline_status(std::uint16_t status) {
    if (status < 300 || status > 699) {
        return std::unexpected(fmt::format("invalid decline status {}", status));
    }
    return {};
}

std::string reason_header_text(std::string_view reason) {
    constexpr std::size_t kMaxKept = 64;
    std::string kept;
    for (const char c : reason) {
        if (kept.size() == kMaxKept) {
            break;
        }
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '-' || c == '.' || c == '_';
        if (keep) {
            kept.push_back(c);
        }
    }
    return kept;
}

std::optional<std::string> reason_header_value(std::uint16_t status, const std::optional<std::string>& reason) {
    if (!reason) {
        return std::nullopt;
    }
    const std::string text = reason_header_text(*reason);
    if (text.empty()) {
        return std::nullopt;
    }
    return fmt::format("SIP;cause={};text=\"{}\"", status, text);
}

sip::SipHeaders decline_response_headers(const sip::SipHeaders& invite, const FinalResponseParts& parts,
                                         const std::optional<std::string>& reason_value) {
    sip::SipHeaders headers = dialog_response_head(invite, parts, false);
    headers.push_back(sip::SipHeader{"User-Agent", parts.user_agent});
    if (reason_value) {
        headers.push_back(sip::SipHeader{"Reason", *reason_value});
    }
    return headers;
}

sip::SipHeaders answer_response_headers(const sip::SipHeaders& invite, const FinalResponseParts& parts,
                                        std::string_view contact) {
    sip::SipHeaders headers = dialog_response_head(invite, parts, true);
    headers.push_back(sip::SipHeader{"Contact", std::string(contact)});
    headers.push_back(sip::SipHeader{"Content-Type", "application/sdp"});
    headers.push_back(sip::SipHeader{"User-Agent", parts.user_agent});
    return headers;
}

}  // namespace vyn::engine
