#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>

#include "core/sip/ua/client.hpp"

namespace vyn::sip {

// Keeps reading a retired transport until nothing uses it any more (after its stop flag
// or 75 s), 300 s at the most, or until a read fails.
asio::awaitable<void> sip_receive_loop(std::shared_ptr<SipClient> client, SharedTransport transport,
                                       std::shared_ptr<std::atomic<bool>> stop);

// Whether a call, a transaction, a tracked INVITE or an ended-call entry still uses it.
bool transport_in_use(SipClient& client, const SipTransport& transport);

}  // namespace vyn::sip
