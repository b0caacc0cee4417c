#include "core/sip/response_waiter.hpp"

#include "core/runtime/ascii_text.hpp"

namespace vyn::sip {

ResponseWaiter* find_stored_invite(ResponseWaiterList& waiters, std::string_view call_id, std::uint32_t cseq) {
    for (auto& waiter : waiters) {
        if (!waiter.final_slot && waiter.call_id == call_id && waiter.cseq == cseq &&
            runtime::ascii_iequals(waiter.method, "INVITE")) {
            return &waiter;
        }
    }
    return nullptr;
}

}  // namespace vyn::sip
