#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/engine_error.hpp"

namespace vyn::engine {

using PollResult = std::expected<std::optional<std::string>, EngineError>;

// Waits up to `budget` for one SIP message on the agent's transport and hands it to the
// agent, then runs the housekeeping: expired accepted REFERs, the agent's due session
// refreshes, media refresh, the far end's transfers, the queued transfer INVITEs, the
// call-table synchronisation, and the teardown of ended calls. Returns the handled
// message's text, none when nothing was read. A message that does not parse is logged
// (at most once a second per source) and dropped, and the poll returns none for it; a
// handler's error is logged the same way, and the poll returns the message's text. Only
// a broken transport fails the poll.
asio::awaitable<PollResult> engine_poll_inbound(SharedEngine engine, std::chrono::nanoseconds budget);

// The steps engine_poll_inbound takes after its read, for a poll that read nothing. Those
// that never wait run here, on the calling thread; when one of the others has work, returns
// the awaitable that runs it and the rest, whose result is that of a poll that read nothing.
std::optional<asio::awaitable<PollResult>> poll_steps_without_message(SharedEngine engine,
                                                                      std::shared_ptr<sip::SipClient> client);

// The host's budget in milliseconds as the poll's duration. The host sets no bound:
// budgets past the largest duration (about 292 years) saturate to it, which the
// poll's deadline treats as no deadline.
inline std::chrono::nanoseconds poll_budget_from_millis(std::uint64_t millis) {
    constexpr auto largest = std::chrono::nanoseconds::max();
    constexpr auto largest_millis = static_cast<std::uint64_t>(largest.count() / 1'000'000);
    if (millis > largest_millis) return largest;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(millis) * 1'000'000);
}

// Accepted REFERs past their deadline are removed and recorded as timed-out transfer
// events; REFERs never accepted do not expire here.
void expire_accepted_refers(sip::SipClient& client, Instant now);

}  // namespace vyn::engine
