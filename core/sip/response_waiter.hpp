#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/message.hpp"
#include "core/sip/transport.hpp"

namespace vyn::sip {

// One client transaction in flight. The user agent keeps them in `response_waiters`,
// oldest first, behind a short lock; a response read by someone else is delivered
// into the matching waiter's slots.
struct ResponseWaiter {
    std::string call_id;
    std::string method;                          // the CSeq method token as written
    std::optional<SipMessage> final_slot;        // a final response, until the transaction takes it
    std::optional<SipMessage> provisional_slot;  // the latest provisional response of an INVITE
    std::optional<SipTransport> transport;       // where the request went out, when known
    std::uint32_t cseq = 0;
};

using ResponseWaiterList = std::vector<ResponseWaiter>;

// The oldest INVITE waiter still without a final response for this Call-ID and CSeq
// number; the caller holds the list's lock.
ResponseWaiter* find_stored_invite(ResponseWaiterList& waiters, std::string_view call_id, std::uint32_t cseq);

}  // namespace vyn::sip
