#include "core/engine/calls/logout.hpp"

#include "core/engine/calls/budget.hpp"
#include "core/engine/calls/decline.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/dialog_summary.hpp"
#include "core/engine/registration.hpp"
#include "core/sip/ua/registration.hpp"

namespace vyn::engine {
namespace {

void forget_account(EngineCore& engine) {
    engine.account.with([&](std::optional<account::AccountConfig>& account) {
        account.reset();
        engine.terminal_status.store(0);
        engine.registration.with([](RegistrationTiming& timing) { timing = RegistrationTiming{}; });
        engine.last_transport_tick.with([](std::optional<Instant>& tick) { tick.reset(); });
        engine.account_epoch.fetch_add(1);
    });
}

asio::awaitable<void> end_every_call(SharedEngine engine, std::shared_ptr<sip::SipClient> client) {
    for (const std::string& id : collect_dialog_ids(*client)) {
        const auto summary = call_dialog_snapshot(*client, id);
        if (!summary || summary->state == CallState::ended) {
            continue;
        }
        if (summary->inbound && (summary->state == CallState::ringing || summary->state == CallState::incoming)) {
            (void)co_await within_budget(engine_decline(engine, id, 603, std::nullopt), kLogoutCallBudget);
        } else {
            (void)co_await within_budget(engine_hangup(engine, id), kLogoutCallBudget);
        }
    }
}

}  // namespace

asio::awaitable<LogoutOutcome> engine_logout(SharedEngine engine) {
    engine->logout_signal.raise();
    auto guard = co_await engine->engine_lock.lock();
    forget_account(*engine);

    const std::shared_ptr<sip::SipClient> client = engine->current_ua();
    if (client) {
        co_await end_every_call(engine, client);
    }
    MediaSessionMap sessions = engine->media_sessions.with([](MediaSessionMap& map) { return std::exchange(map, {}); });
    for (auto& [id, session] : sessions) {
        co_await media::stop_media_session(session);
    }
    engine->timing_marks.with([](auto& marks) { marks.clear(); });
    engine->pending_device_open.with([](auto& pending) { pending.clear(); });
    engine->pending_capture_frames.with([](auto& pending) { pending.clear(); });

    LogoutOutcome outcome;
    if (client) {
        auto unregistered = co_await within_budget(sip::send_unregister(client), kLogoutUnregisterBudget);
        if (!unregistered) {
            outcome = LogoutOutcome{LogoutOutcome::Kind::TimedOut, std::nullopt};
        } else if (!*unregistered) {
            outcome = LogoutOutcome{LogoutOutcome::Kind::Failed, std::nullopt};
        } else {
            outcome = logout_outcome_for_status(**unregistered);
        }
    }
    engine->ua.with([](std::shared_ptr<sip::SipClient>& slot) { slot.reset(); });
    publish_registration_status(*engine);
    co_return outcome;
}

}  // namespace vyn::engine
