#pragma once

// The CANCEL of an outgoing INVITE that has not been answered. It copies the INVITE's
// Via, so the far end matches it to the INVITE transaction, and carries nothing else of
// ours (no User-Agent, Contact, Route or Reason).

#include <cstdint>

#include "core/sip/message.hpp"

namespace vyn::engine {

// Request line CANCEL with the INVITE's request URI; the first Via, From, To, Call-ID
// and Max-Forwards of the INVITE in that order (a missing one is left out); then
// CSeq "<cseq> CANCEL". No body.
sip::SipMessage build_cancel_request(const sip::SipMessage& invite, std::uint32_t cseq);

}  // namespace vyn::engine
