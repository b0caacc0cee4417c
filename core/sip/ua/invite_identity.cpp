#include "core/sip/ua/invite_identity.hpp"

#include "core/sip/ua/header_readers.hpp"

namespace vyn::sip {

InviteIdentity read_invite_identity(const SipHeaders& headers) {
    InviteIdentity id;
    if (auto v = sip_call_id(headers)) id.call_id = std::string(*v);
    id.cseq = parse_cseq(headers);
    if (auto from = header_from(headers)) id.from_tag = tag_param(*from);
    if (auto b = via_branch(headers)) id.branch = std::string(*b);
    return id;
}

bool same_request_identity(const InviteIdentity& a, const InviteIdentity& b) {
    return a.call_id == b.call_id && a.cseq == b.cseq && a.from_tag == b.from_tag;
}

bool cancels(const InviteIdentity& cancel, const InviteIdentity& invite) {
    const bool same_number = invite.cseq.has_value() == cancel.cseq.has_value() &&
                             (!invite.cseq || invite.cseq->number == cancel.cseq->number);
    return invite.call_id == cancel.call_id && same_number &&
           invite.from_tag == cancel.from_tag && invite.branch == cancel.branch;
}

}  // namespace vyn::sip
