#pragma once

// Hanging up one call from our side: a CANCEL while our INVITE is unanswered, else a
// BYE; then the call's media stops, its timing marks go and its entry receives Hangup.

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// Fails only on the CANCEL path: "unknown call", "no INVITE to cancel" or the write's
// error; everything is then left as it was. BYE failures are dropped.
asio::awaitable<std::expected<void, EngineError>> engine_hangup(SharedEngine engine, std::string call_id);

// Writes the CANCEL of the call's unanswered INVITE on the call's transport without
// waiting for any answer, and ends the dialog. Errors as engine_hangup's CANCEL path.
asio::awaitable<std::expected<void, EngineError>> cancel_outgoing_invite(std::shared_ptr<sip::SipClient> client,
                                                                         std::string call_id);

}  // namespace vyn::engine
