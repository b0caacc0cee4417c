#include "core/engine/network_change.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include "core/engine/dialog_summary.hpp"
#include "core/engine/media_updates.hpp"
#include "core/engine/media_address.hpp"
#include "core/engine/session_reoffer.hpp"
#include "core/media/unpolled_socket_context.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sip/socket_address.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/registration.hpp"
#include "core/sip/ua/request_pending_wait.hpp"
#include "core/sip/ua/session_refresh_request.hpp"

namespace vyn::engine {

namespace {

std::shared_ptr<asio::ip::udp::socket> try_bind(const asio::any_io_executor& executor, const std::string& address,
                                                std::uint16_t port, std::uint8_t tos) {
    asio::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return nullptr;
    auto socket = std::make_shared<asio::ip::udp::socket>(executor);
    const asio::ip::udp::endpoint local(ip, port);
    socket->open(local.protocol(), ec);
    if (ec) return nullptr;
    socket->bind(local, ec);
    if (ec) return nullptr;
    const int value = tos;
    if (ip.is_v4()) {
        (void)::setsockopt(socket->native_handle(), IPPROTO_IP, IP_TOS, &value, sizeof value);
    } else {
        (void)::setsockopt(socket->native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
    }
    return socket;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds span) {
    runtime::Timer timer(co_await asio::this_coro::executor);
    timer.expires_at(runtime::deadline_after(span));
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The re-offer that moves a call to the new address. A refresh of ours in flight is waited
// for, and a re-INVITE of the far end's that crossed it (491) is followed by one more try
// after RFC 3261 §14.1's wait: otherwise the session stays on the address that is gone,
// and every later refresh offers it again.
asio::awaitable<bool> move_call(std::shared_ptr<sip::SipClient> client, media::MediaSession& session,
                                const std::string& call_id, std::optional<std::string_view> direction, bool held,
                                bool own_call_id) {
    constexpr std::string_view kCrossed = "re-INVITE failed with SIP status 491";
    auto moved = co_await send_session_reoffer(client, session, call_id, direction, held, sip::WhileOursInFlight::wait);
    if (!moved && moved.error() == kCrossed) {
        co_await pause_for(sip::request_pending_wait(own_call_id));
        moved = co_await send_session_reoffer(client, session, call_id, direction, held, sip::WhileOursInFlight::wait);
    }
    co_return moved.has_value();
}

bool registration_held_back(const RegistrationTiming& timing, Instant now) {
    if (timing.retry_at) return *timing.retry_at > now;
    if (timing.consecutive_failures == 0) return false;
    if (!timing.last_attempt_at) return true;
    const auto since = whole_seconds_since(*timing.last_attempt_at, now);
    return !since || *since < failure_backoff_secs(timing.consecutive_failures);
}

}  // namespace

asio::awaitable<bool> rebind_media_socket(media::MediaSession& session, std::string new_address) {
    const std::string address(runtime::trim_unicode_space(new_address));
    if (address.empty()) co_return true;
    std::uint16_t port = 0;
    {
        std::shared_lock lock(session.shared->local_endpoint_mutex);
        if (session.shared->local_endpoint.address == address) co_return true;
        port = session.shared->local_endpoint.port;
    }
    media::replace_media_socket(session, nullptr);
    for (int attempt = 0; attempt < 3; ++attempt) {
        co_await pause_for(std::chrono::milliseconds(20));
        // On the unpolled context, like the session's first socket: the send tick reads it.
        const auto sockets = media::unpolled_socket_context().get_executor();
        auto socket = try_bind(sockets, address, port, session.rtp_tos);
        if (!socket) socket = try_bind(sockets, "0.0.0.0", port, session.rtp_tos);
        if (!socket && port != 0) socket = try_bind(sockets, "0.0.0.0", 0, session.rtp_tos);
        if (!socket) continue;
        asio::error_code ec;
        const std::uint16_t bound = socket->local_endpoint(ec).port();
        media::replace_media_socket(session, std::move(socket));
        std::unique_lock lock(session.shared->local_endpoint_mutex);
        session.shared->local_endpoint = media::LocalEndpoint{address, bound};
        co_return true;
    }
    co_return false;
}

asio::awaitable<EngineResult> handle_network_change(SharedEngine engine, std::string from, std::string to) {
    const auto registered_before = engine->registration.with([](const auto& t) { return t.last_registered_at; });
    auto guard = co_await engine->engine_lock.lock();
    const auto registered_now = engine->registration.with([](const auto& t) { return t.last_registered_at; });
    const bool registration_unchanged = registered_before == registered_now;

    if (!engine->clone_account()) co_return EngineResult{};
    if (engine->terminal_status.load() != 0) co_return EngineResult{};
    const Instant gate_now = runtime::MonotonicClock::now();
    if (engine->registration.with([&](const auto& t) { return registration_held_back(t, gate_now); })) {
        co_return EngineResult{};
    }

    const MediaSessionMap sessions = engine->media_sessions.copy();
    const auto from_kind = parse_network_kind(from);
    const auto to_kind = parse_network_kind(to);
    const auto count = static_cast<std::uint32_t>(sessions.size());
    engine->network_recovery.with([&](NetworkRecoveryState& state) {
        state.pending_start = runtime::MonotonicClock::now();
        state.pending_event = NetworkChangeEvent{unix_now_secs(), count, from_kind, to_kind,
                                                 choose_recovery_action(from_kind, to_kind, count)};
    });
    const auto finish = [&engine](bool reregister, bool reinvite, bool resumed) {
        engine->network_recovery.with([&](NetworkRecoveryState& state) {
            (void)finish_network_recovery(state, reregister, reinvite, resumed, runtime::MonotonicClock::now());
        });
    };

    std::optional<account::AccountConfig> account;
    std::uint64_t epoch = 0;
    engine->account.with([&](const auto& value) {
        account = value;
        epoch = engine->account_epoch.load();
    });
    auto live = engine->current_ua();
    if (live && !(account && sip::same_account_identity(live->account, *account))) live.reset();

    if (!live || !transport_usable(*sip::current_transport(*live))) {
        auto config = sip::account_registration_config(account);
        if (!config) co_return std::unexpected(EngineError::message(config.error()));
        auto registered = co_await update_push_token(engine, std::move(*account), epoch);
        if (!registered) {
            finish(false, false, false);
            co_return std::unexpected(std::move(registered.error()));
        }
        live = engine->current_ua();
        if (!live) {
            finish(false, false, false);
            co_return std::unexpected(EngineError::message("registration did not produce a live user agent"));
        }
    } else if (registration_unchanged) {
        auto result = co_await sip::register_transaction(live);
        if (!result) {
            record_registration_failure(*engine, result.error(), epoch);
            finish(false, false, false);
            co_return std::unexpected(EngineError::message(sip::register_error_text(result.error())));
        }
        record_registration_ok(*engine, *live, epoch);
        publish_registration_status(*engine);
    }
    publish_registration_status(*engine);

    const std::string local_address = call_media_address(*engine);
    bool reinvite_ok = true;
    for (const auto& [call_id, session] : sessions) {
        // A failed re-bind counts as a failed re-offer: the call's media did not resume.
        if (!co_await rebind_media_socket(*session, local_address)) reinvite_ok = false;
        const sip::CallKey key(call_id);
        const auto dialog = sip::clone_dialog(*live, key);
        const bool held = dialog && dialog->locally_held;
        // Built as a hold's is, from where the socket now listens: the stored offer still
        // names the address that is gone. A held call stays held.
        const auto direction = held ? std::optional<std::string_view>(sdp::kSendOnly) : std::nullopt;
        const bool own_call_id = dialog && !dialog->inbound;
        if (!co_await move_call(live, *session, call_id, direction, held, own_call_id)) reinvite_ok = false;
    }
    refresh_call_media(*engine, *live);
    finish(true, reinvite_ok, reinvite_ok);
    co_return EngineResult{};
}

std::string serialize_recovery_report(EngineCore& engine) {
    return engine.network_recovery.with([](const NetworkRecoveryState& s) { return recovery_reports_to_json(s.reports); });
}

}  // namespace vyn::engine
