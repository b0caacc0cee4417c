#pragma once

// The client side of the dial's INVITE: waits for the final response while it sends
// the INVITE again until something provisional arrives, answers one digest challenge,
// turns provisional responses into ringing, ACKs a 2xx and dispatches whatever else it
// reads from the transport.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/engine/calls/invite_outcome.hpp"
#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

// The generations of the engine's logout and dial-cancel signals when the dial was
// asked for; each pass compares them with the current ones.
struct DialWatch {
    std::uint64_t logout_generation = 0;
    std::uint64_t cancel_generation = 0;
};

// Errors: "unknown call <id>", "no INVITE for <id>", "challenge parse failed", or a
// transport's error (send or read). The response waiter is removed on every ending.
asio::awaitable<std::expected<InviteOutcome, EngineError>> await_invite_outcome(std::shared_ptr<sip::SipClient> client,
                                                                                SharedEngine engine,
                                                                                std::string call_id, DialWatch watch);

// Writes the INVITE (first send, retransmission or the authenticated repeat) on
// `transport` and traces it.
asio::awaitable<std::expected<void, EngineError>> write_invite(std::shared_ptr<sip::SipClient> client,
                                                               sip::SipMessage invite, sip::SharedTransport transport);

}  // namespace vyn::engine
