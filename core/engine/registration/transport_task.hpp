#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/account/account_config.hpp"
#include "core/engine/registration/registration_timing.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/sip/ua/client.hpp"
#include "core/sip/ua/registration.hpp"

namespace vyn::engine {

// Pure decisions of one tick, from the registration timing and now.

// A Retry-After still ahead, or a pending retry whose time has not come: do nothing.
bool transport_tick_held(const RegistrationTiming& timing, Instant now);

// Whether a dropped stream may be replaced now (before the 5 s reconnect spacing).
bool stream_reconnect_due(const RegistrationTiming& timing, Instant now);

// The keep-alive decision: a due refresh or retry, the transport's keep-alive, or none.
KeepaliveAction choose_keepalive_action(const RegistrationTiming& timing, Instant now);

// At most one reconnect per 5 s: true (and the slot taken) when allowed.
bool take_reconnect_slot(std::optional<Instant>& last_reconnect, Instant now);

// What the task needs of the engine record. Each accessor takes its own short lock.
class TransportTaskHost {
  public:
    virtual ~TransportTaskHost() = default;

    // The engine's asynchronous state lock, held for a whole tick.
    virtual runtime::AsyncMutex& state_lock() = 0;
    virtual std::optional<account::AccountConfig> clone_account_config() = 0;
    virtual std::uint64_t account_generation() = 0;
    virtual std::shared_ptr<sip::SipClient> client() = 0;
    virtual bool authentication_failed() = 0;
    virtual void with_timing(const std::function<void(RegistrationTiming&)>& f) = 0;
    virtual void with_last_reconnect(const std::function<void(std::optional<Instant>&)>& f) = 0;
    virtual void record_registration_ok(const std::shared_ptr<sip::SipClient>& client,
                                        std::uint64_t generation) = 0;
    virtual void record_registration_failure(const sip::RegisterError& error,
                                             std::uint64_t generation) = 0;
    virtual void publish_registration_status() = 0;
    // The engine's registration operation (builds or reconnects the client, REGISTERs).
    virtual asio::awaitable<void> registration_outcome() = 0;
    // The engine's connect-and-register operation for a new client.
    virtual asio::awaitable<void> update_push_token(account::AccountConfig account,
                                                    std::uint64_t generation) = 0;
};

// One tick: an owed change of transport, then one of refresh, reconnect or keep-alive.
asio::awaitable<void> transport_task_tick(std::shared_ptr<TransportTaskHost> host);

// Ticks once a second (missed ticks skipped) until the host is gone.
asio::awaitable<void> sip_transport_task(std::weak_ptr<TransportTaskHost> host);

// The UDP keep-alive: an out-of-dialog OPTIONS to the registrar, not awaited.
void send_keepalive_options(const std::shared_ptr<sip::SipClient>& client);

}  // namespace vyn::engine
