#pragma once

#include <optional>
#include <string>

#include "core/sip/header_lookup.hpp"
#include "core/sip/message.hpp"

namespace vyn::sip {

// What tells one INVITE transaction from another: a repeat shares all four, a request
// merged on its way to us shares all but the branch, and a CANCEL names its INVITE by
// all but the CSeq method. Read once from the INVITE when its dialog is stored.
struct InviteIdentity {
    std::optional<std::string> call_id;
    std::optional<CSeq> cseq;
    std::optional<std::string> from_tag;
    std::optional<std::string> branch;

    bool operator==(const InviteIdentity&) const = default;
};

InviteIdentity read_invite_identity(const SipHeaders& headers);

// Call-ID, CSeq (number and method), From tag: the parts a merged request shares.
bool same_request_identity(const InviteIdentity& a, const InviteIdentity& b);

// The CANCEL's Call-ID, CSeq number, From tag and branch are the INVITE's.
bool cancels(const InviteIdentity& cancel, const InviteIdentity& invite);

}  // namespace vyn::sip
