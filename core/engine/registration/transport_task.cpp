/*
 * Keeps the registration alive from a loop that ticks once a second. Each tick takes the host's
 * state lock, stops early if there is no account, authentication has failed or a retry wait is
 * running, then repairs a pending or lost connection, and finally performs at most one keepalive
 * action. The decisions are plain functions over RegistrationTiming and a time, while the
 * coroutines do the network work and write the outcome back through the host. Timing is touched
 * only inside with_timing callbacks, none of which suspends, and status is published after such a
 * callback has returned.
 */
#include "core/engine/registration/transport_task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>

#include "core/runtime/interval.hpp"
#include "core/runtime/task.hpp"
#include "core/sip/message_serialize.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/send_tasks.hpp"

namespace vyn::engine {

namespace {

using sip::build_request;
using sip::client_connect;
using sip::current_transport;
using sip::keep_client_if_current;
using sip::new_sip_request;
using sip::post_client_event;
using sip::random_alnum;
using sip::register_transaction;
using sip::same_account_identity;
using sip::serialize_sip_message;
using sip::SharedTransport;
using sip::SipClient;
using sip::SipMethod;
using sip::SipTrace;
using sip::SipTransport;
using sip::stream_send_message;
using sip::take_cseq;
using sip::trace_sip;

constexpr auto kReconnectSpacing = std::chrono::seconds{5};

// Requires last_attempt_at to be set, as it is dereferenced unchecked; both callers test it first.
// A clock reading before the attempt counts as not elapsed.
bool backoff_elapsed(const RegistrationTiming& timing, Instant now) {
    const auto elapsed = whole_seconds_since(*timing.last_attempt_at, now);
    return elapsed && *elapsed >= failure_backoff_secs(timing.consecutive_failures);
}

// For register_refresh the expiry decides: 90 s or less sends another REGISTER, 91 s or more sends
// OPTIONS.
KeepaliveAction keepalive_for(const RegistrationTiming& timing) {
    switch (timing.keepalive_method) {
        case KeepaliveMethod::register_refresh:
            return timing.expires_secs >= 91 ? KeepaliveAction::send_options
                                             : KeepaliveAction::refresh_register;
        case KeepaliveMethod::options:
            return KeepaliveAction::send_options;
        case KeepaliveMethod::crlf_ping:
            return KeepaliveAction::send_crlf_ping;
        case KeepaliveMethod::ws_ping:
            return KeepaliveAction::send_ws_ping;
    }
    return KeepaliveAction::none;
}

// Moves last_keepalive_at, from which the next keepalive is measured. The client may be null; then
// only the trace is skipped.
void note_keepalive(TransportTaskHost& host, const std::shared_ptr<SipClient>& client,
                    KeepaliveAction action) {
    host.with_timing([](RegistrationTiming& timing) {
        timing.last_keepalive_at = runtime::MonotonicClock::now();
        timing.keepalive_count = saturating_increment(timing.keepalive_count);
    });
    if (client)
        post_client_event(*client, SipTrace{"out", "KEEPALIVE",
                                            std::string(keepalive_action_label(action))});
}

// Takes the host by reference across suspensions, which holds because the awaiting tick owns a
// shared_ptr to it. The generation ties the outcome to the account seen at the start of the tick,
// as the account may change while the REGISTER is under way.
asio::awaitable<void> register_and_record(TransportTaskHost& host,
                                          std::shared_ptr<SipClient> client,
                                          std::uint64_t generation) {
    auto registered = co_await register_transaction(client);
    if (registered) {
        host.record_registration_ok(client, generation);
        host.publish_registration_status();
    } else {
        host.record_registration_failure(registered.error(), generation);
    }
}

// Writes "\r\n\r\n" under the stream's writer lock; false when the write failed.
asio::awaitable<bool> write_crlf_ping(const SipTransport& transport) {
    const auto* stream = transport.stream();
    // A transport without a stream has nothing to ping and reports success, so the caller does not
    // count a failure.
    if (!stream) co_return true;
    // Held until the flush is done, so that the ping cannot land in the middle of another message
    // on the stream.
    auto guard = co_await stream->connection->writer.lock();
    if (auto ec = co_await stream->connection->io->write_all("\r\n\r\n")) {
        stream->connection->connection_lost = true;
        co_return false;
    }
    // The flush yields an error code, so the negation turns "no error" into true.
    co_return !co_await stream->connection->io->flush();
}

}  // namespace

// A future retry_at holds the tick whatever the failure count. With retry_later but no retry_at,
// the back-off decides: after 3 failures the tick is held for 8 s.
bool transport_tick_held(const RegistrationTiming& timing, Instant now) {
    if (timing.retry_at && now < *timing.retry_at) return true;
    return timing.retry_later && !register_retry_due(timing, now);
}

// Unlike register_retry_due, zero failures means due at once: a stream that drops after a good
// registration is reconnected without waiting.
bool stream_reconnect_due(const RegistrationTiming& timing, Instant now) {
    if (timing.consecutive_failures == 0) return true;
    if (!timing.last_attempt_at) return false;
    if (timing.retry_at) return now >= *timing.retry_at;
    return backoff_elapsed(timing, now);
}

// The checks run by priority: a due retry, then the periodic refresh, then a keepalive. With the
// default timing and a success at 0 s, a keepalive falls due at 30 s and a refresh at 300 s, where
// the refresh wins even if a keepalive is due too.
KeepaliveAction choose_keepalive_action(const RegistrationTiming& timing, Instant now) {
    if (timing.consecutive_failures > 0 && timing.last_attempt_at) {
        const bool due = timing.retry_at ? now >= *timing.retry_at : backoff_elapsed(timing, now);
        if (due) return KeepaliveAction::refresh_register;
    }
    // While the registrar has asked for a later retry, keepalives are withheld as well.
    if (timing.consecutive_failures > 0 && timing.retry_later) return KeepaliveAction::none;
    if (!timing.last_registered_at) return KeepaliveAction::none;
    const auto since_registration =
        whole_seconds_since(*timing.last_registered_at, now).value_or(0);
    if (since_registration >= refresh_interval_secs(timing))
        return KeepaliveAction::refresh_register;
    if (!timing.keepalive_enabled) return KeepaliveAction::none;
    const auto from =
        timing.last_keepalive_at ? *timing.last_keepalive_at : *timing.last_registered_at;
    // Intervals below 10 s are raised to 10, so a setting of 0 cannot cause a keepalive on every
    // tick.
    const std::uint64_t interval = std::max<std::uint32_t>(timing.keepalive_interval_secs, 10);
    if (whole_seconds_since(from, now).value_or(0) >= interval) return keepalive_for(timing);
    return KeepaliveAction::none;
}

// Granting a slot also records it, so call this only when a reconnect will follow. After a slot at
// 100 s, a request at 103 s is refused and leaves the record unchanged; one at 105 s is granted.
bool take_reconnect_slot(std::optional<Instant>& last_reconnect, Instant now) {
    if (last_reconnect) {
        if (now < *last_reconnect || now - *last_reconnect < kReconnectSpacing) return false;
    }
    last_reconnect = now;
    return true;
}

// Does not wait for the send or for a response, so the tick is not delayed and a send error is
// dropped.
void send_keepalive_options(const std::shared_ptr<SipClient>& client) {
    const auto& account = client->account;
    const auto to = fmt::format("sip:{}@{}", account.username, account.realm);
    auto headers = build_request(*client, SipMethod::known(SipMethod::Kind::OPTIONS),
                                 fmt::format("{}@{}", random_alnum(16), account.realm),
                                 random_alnum(8), to, std::nullopt, take_cseq(*client));
    auto request =
        new_sip_request(SipMethod::known(SipMethod::Kind::OPTIONS), account.registrar.registrar_uri,
                        std::move(headers), std::nullopt);
    auto text = serialize_sip_message(request);
    trace_sip(*client, "out", "OPTIONS", text);
    auto transport = current_transport(*client);
    // The transport and text are passed as parameters, not captured, so they live in the
    // coroutine's own frame after this function and the lambda object are gone.
    runtime::spawn_detached(client->runtime,
                            [](SharedTransport t, std::string body) -> asio::awaitable<void> {
                                (void)co_await stream_send_message(*t, std::move(body));
                            }(std::move(transport), std::move(text)));
}

asio::awaitable<void> transport_task_tick(std::shared_ptr<TransportTaskHost> host) {
    // Held to the end of the tick, across every await, so other holders of this lock cannot
    // interleave with a registration.
    auto state_guard = co_await host->state_lock().lock();
    auto account = host->clone_account_config();
    if (!account || host->authentication_failed()) co_return;
    const auto now = runtime::MonotonicClock::now();
    bool held = false;
    host->with_timing([&](RegistrationTiming& timing) { held = transport_tick_held(timing, now); });
    if (held) co_return;

    // Read once before any network wait; reading it again later could credit an old attempt to a
    // new account.
    const auto generation = host->account_generation();
    // A pending reconnect waits until no response is outstanding, so that replacing the connection
    // does not cut off a running transaction.
    if (auto client = host->client();
        client && same_account_identity(client->account, *account) &&
        client->reconnect_pending.load() &&
        client->response_waiters->with([](auto& w) { return w.empty(); })) {
        if (auto connected = co_await client_connect(client))
            co_await register_and_record(*host, client, generation);
    }

    if (auto client = host->client()) {
        const auto transport = current_transport(*client);
        if (transport->stream() && transport->connection_lost()) {
            bool due = false;
            // Reads the clock anew, because the reconnect above may have taken a while.
            host->with_timing([&](RegistrationTiming& timing) {
                due = stream_reconnect_due(timing, runtime::MonotonicClock::now());
            });
            // Ends the whole tick, as a keepalive on a lost stream would be pointless.
            if (!due) co_return;
            bool allowed = false;
            // Asked only after the back-off has passed, so a tick refused by the back-off does not
            // use up the slot.
            host->with_last_reconnect([&](std::optional<Instant>& last) {
                allowed = take_reconnect_slot(last, runtime::MonotonicClock::now());
            });
            if (!allowed) co_return;
            post_client_event(
                *client, SipTrace{"out", "RECONNECT", "stream transport dropped; reconnecting"});
            co_await host->registration_outcome();
            co_return;
        }
    }

    KeepaliveAction action = KeepaliveAction::none;
    host->with_timing([&](RegistrationTiming& timing) {
        action = choose_keepalive_action(timing, runtime::MonotonicClock::now());
        timing.last_keepalive_action = action;
    });
    switch (action) {
        case KeepaliveAction::refresh_register: {
            auto client = keep_client_if_current(host->client(), host->clone_account_config());
            if (client) {
                co_await register_and_record(*host, client, generation);
            } else if (auto copy = host->clone_account_config()) {
                // The attempt is stamped before the connection is made, so a later back-off has a
                // start time to count from.
                host->with_timing([](RegistrationTiming& timing) {
                    timing.last_attempt_at = runtime::MonotonicClock::now();
                });
                host->publish_registration_status();
                co_await host->update_push_token(std::move(*copy), generation);
            }
            break;
        }
        case KeepaliveAction::send_options: {
            auto client = host->client();
            if (client) send_keepalive_options(client);
            note_keepalive(*host, client, action);
            break;
        }
        case KeepaliveAction::send_ws_ping:
            note_keepalive(*host, host->client(), action);
            break;
        case KeepaliveAction::send_crlf_ping: {
            auto client = keep_client_if_current(host->client(), host->clone_account_config());
            if (client) {
                const auto transport = current_transport(*client);
                if (!co_await write_crlf_ping(*transport)) {
                    // A failed ping counts as a registration failure, which starts the back-off:
                    // with no retry_at set, a first failure makes a reconnect or a new REGISTER
                    // due 2 s later.
                    host->with_timing([](RegistrationTiming& timing) {
                        timing.consecutive_failures =
                            saturating_increment(timing.consecutive_failures);
                        timing.last_attempt_at = runtime::MonotonicClock::now();
                    });
                    host->publish_registration_status();
                    // Leaves before note_keepalive, so a failed ping is neither counted nor moves
                    // last_keepalive_at.
                    break;
                }
            }
            note_keepalive(*host, client, action);
            break;
        }
        case KeepaliveAction::none:
            break;
    }
}

// Keeps only a weak pointer between ticks, so the loop does not keep the host alive and ends at
// the first tick after it is gone. Each tick is awaited before the next begins, so ticks never
// overlap.
asio::awaitable<void> sip_transport_task(std::weak_ptr<TransportTaskHost> weak) {
    runtime::Interval interval(co_await asio::this_coro::executor, std::chrono::seconds{1});
    while (true) {
        co_await interval.tick();
        auto host = weak.lock();
        if (!host) co_return;
        co_await transport_task_tick(std::move(host));
    }
}

}  // namespace vyn::engine
