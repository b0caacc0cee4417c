#include "core/sip/ua/owed_cancel.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::sip {
namespace {

asio::awaitable<void> send_cancel(std::shared_ptr<SipClient> client, SipMessage cancel, SharedTransport transport) {
    // The call is already over on our side; the CANCEL's own outcome changes nothing.
    (void)co_await run_client_transaction(std::move(client), std::move(cancel), std::move(transport));
}

}  // namespace

void owe_cancel(SipClient& client, std::string call_id, std::uint32_t invite_cseq, SipMessage cancel,
                SharedTransport transport) {
    const auto now = runtime::MonotonicClock::now();
    // RFC 3261 Timer B: past it the INVITE's transaction has ended unanswered.
    const auto timer_b = 64 * client.timer_t1;
    client.owed_cancels.with([&](auto& owed) {
        std::erase_if(owed, [&](const OwedCancel& o) { return o.until <= now; });
        owed.push_back(
            OwedCancel{std::move(call_id), invite_cseq, std::move(cancel), std::move(transport), now + timer_b});
    });
}

bool settle_owed_cancel(const std::shared_ptr<SipClient>& client, const SipMessage& response) {
    const auto* status = response.response();
    const auto call_id = sip_call_id(response.headers);
    const auto cseq = parse_cseq(response.headers);
    if (!status || status->status < 100 || !call_id || !cseq || !runtime::ascii_iequals(cseq->method, "INVITE")) return false;
    const auto now = runtime::MonotonicClock::now();
    std::optional<OwedCancel> due;
    client->owed_cancels.with([&](auto& owed) {
        std::erase_if(owed, [&](const OwedCancel& o) { return o.until <= now; });
        const auto found = std::ranges::find_if(
            owed, [&](const OwedCancel& o) { return o.call_id == *call_id && o.invite_cseq == cseq->number; });
        if (found == owed.end()) return;
        if (status->status < 200) due = std::move(*found);
        owed.erase(found);
    });
    if (!due || !client->runtime) return false;
    runtime::spawn_detached(client->runtime, send_cancel(client, std::move(due->cancel), std::move(due->transport)));
    return true;
}

}  // namespace vyn::sip
