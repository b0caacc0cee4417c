#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

using EngineResult = std::expected<void, EngineError>;

// Recomputes the status from the account, the user agent and the timing (each lock in
// turn) and publishes it.
void publish_registration_status(EngineCore& engine);

// The published status as a reader sees it now, without locks.
RegistrationStatusView snapshot_registration_status(const EngineCore& engine);

// A published status as a reader sees it at `now`, and how long later reads see the same
// but for `secs_until_refresh`: `holds_for`, until the binding lapses (none when only a new
// publish can change it), while the countdown runs down to the refresh `refresh_in` away
// (none: it stays as read). Lets a reader keep the answer instead of asking again.
struct HeldRegistrationStatus {
    RegistrationStatusView view;
    std::optional<Instant::duration> holds_for;
    std::optional<Instant::duration> refresh_in;
};
HeldRegistrationStatus hold_registration_status(const RegistrationStatus& published, Instant now);

// A status that derives as registered after the binding has lapsed (expiry passed
// since the last success) is reported as registering and stale.
RegistrationStatus apply_binding_lapse(RegistrationStatus status, Instant now);

// Success bookkeeping for the agent that registered (takes the registration lock).
void reset_registration_timers(EngineCore& engine, sip::SipClient& client);
// Success bookkeeping, dropped when the account changed since `epoch`. Does not publish.
void record_registration_ok(EngineCore& engine, sip::SipClient& client, std::uint64_t epoch);
// Failure bookkeeping, dropped without trace when the account changed since `epoch`;
// publishes otherwise.
void record_registration_failure(EngineCore& engine, const sip::RegisterError& error, std::uint64_t epoch);

// One registration attempt on the current agent, or through a new one.
asio::awaitable<EngineResult> registration_outcome(SharedEngine engine);
// (Re)connects the engine's agent for `account` and registers it.
asio::awaitable<EngineResult> update_push_token(SharedEngine engine, account::AccountConfig account,
                                                std::uint64_t epoch);
// registration_outcome under the engine's asynchronous lock.
asio::awaitable<EngineResult> engine_register(SharedEngine engine);
// REGISTER with expiry 0, then drops the agent.
asio::awaitable<EngineResult> engine_unregister(SharedEngine engine);

// Whether a transport can still carry requests: a datagram one, or a live stream.
bool transport_usable(const sip::SipTransport& transport);

}  // namespace vyn::engine
