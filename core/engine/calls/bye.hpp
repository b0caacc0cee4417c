#pragma once

// Ending a call's dialog with a BYE, and keeping the user agent's traffic moving while a
// call operation runs. Neither takes an engine-wide lock; each table lock is held for
// one look-up or update.

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "core/sip/ua/client.hpp"

namespace vyn::engine {

// Ends the call's dialog with a BYE client transaction. A 2xx, 408 or 481 ends the
// dialog; an already ended dialog succeeds without sending. Errors: "unknown call",
// "BYE failed with SIP status <n>", "BYE transaction returned a non-response message",
// or the transaction's own text.
asio::awaitable<std::expected<void, std::string>> send_bye(std::shared_ptr<sip::SipClient> client, std::string call_id);

// Reads and dispatches every message already waiting on the current transport, without
// waiting for more. Unparsable text and responses for unknown or ended dialogs are
// dropped.
asio::awaitable<void> drain_ready_sip_messages(std::shared_ptr<sip::SipClient> client);

}  // namespace vyn::engine
