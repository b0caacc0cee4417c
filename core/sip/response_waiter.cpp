#include "core/sip/response_waiter.hpp"

namespace vyn::sip {

ResponseWaiter* find_stored_invite(ResponseWaiterList& waiters, std::string_view call_id, std::uint32_t cseq) {
    for (auto& waiter : waiters) {
        if (!waiter.final_slot && waiter.call_id == call_id && waiter.cseq == cseq &&
            header_name_equals(waiter.method, "INVITE")) {
            return &waiter;
        }
    }
    return nullptr;
}

}  // namespace vyn::sip
