#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sip/message.hpp"

namespace vyn::sip {

struct CSeq {
    std::uint32_t number = 0;
    std::string method;  // the token as written, not mapped to SipMethod

    bool operator==(const CSeq&) const = default;
};

// The first Call-ID header, else the first compact "i" header.
std::optional<std::string_view> sip_call_id(const SipHeaders& headers);

// Only the first CSeq header counts, even when a later one would read.
std::optional<CSeq> parse_cseq(const SipHeaders& headers);

// The text after "tag=" in the first ";"-piece of the value that begins with it.
std::optional<std::string_view> find_header_param(std::string_view header_value);

// The branch of the top Via (or of the first "v" header when there is no Via).
std::optional<std::string_view> via_branch(const SipHeaders& headers);

// Same Call-ID, CSeq number, From tag and top Via branch; two absent values are
// equal, one absent is different. CSeq methods are not compared, so a CANCEL matches
// its INVITE.
bool same_transaction(const SipHeaders& a, const SipHeaders& b);

}  // namespace vyn::sip
