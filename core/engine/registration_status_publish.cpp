#include "core/engine/registration.hpp"

namespace vyn::engine {

RegistrationStatus apply_binding_lapse(RegistrationStatus status, Instant now) {
    if (status.state == RegistrationState::registered && status.last_registered_at) {
        const auto since = whole_seconds_since(*status.last_registered_at, now);
        if (since && *since >= status.expires_secs) {
            status.state = RegistrationState::registering;
            status.stale = true;
        }
    }
    return status;
}

void publish_registration_status(EngineCore& engine) {
    const Instant now = runtime::MonotonicClock::now();
    const auto account = engine.clone_account();
    const auto client = engine.current_ua();
    const RegistrationTiming timing = engine.registration.copy();
    const bool live = account && client && sip::same_account_identity(client->account, *account);
    RegistrationStatus status = derive_registration_status(timing, engine.terminal_status.load(), live);
    engine.status.publish(apply_binding_lapse(std::move(status), now));
    engine.status_generation.fetch_add(1);
}

RegistrationStatusView snapshot_registration_status(const EngineCore& engine) {
    return hold_registration_status(*engine.status.load(), runtime::MonotonicClock::now()).view;
}

HeldRegistrationStatus hold_registration_status(const RegistrationStatus& published, Instant now) {
    const RegistrationStatus status = apply_binding_lapse(published, now);
    HeldRegistrationStatus held{.view = view_registration_status(status, now), .holds_for = {}, .refresh_in = {}};
    if (!status.last_registered_at) return held;
    const auto since = *status.last_registered_at;
    if (now < since) {
        // The countdown stands still until the clock reaches the success: ask again then.
        held.holds_for = since - now;
        return held;
    }
    held.refresh_in = time_to_refresh(status, now);
    if (status.state == RegistrationState::registered) held.holds_for = since + std::chrono::seconds{status.expires_secs} - now;
    return held;
}

void reset_registration_timers(EngineCore& engine, sip::SipClient& client) {
    const auto granted = client.granted_expiry.copy();
    const Instant now = runtime::MonotonicClock::now();
    engine.registration.with([&](RegistrationTiming& timing) { note_registration_success(timing, granted, now); });
}

void record_registration_ok(EngineCore& engine, sip::SipClient& client, std::uint64_t epoch) {
    std::lock_guard account_lock(engine.account.mutex);
    if (epoch != engine.account_epoch.load()) return;
    reset_registration_timers(engine, client);
}

void record_registration_failure(EngineCore& engine, const sip::RegisterError& error, std::uint64_t epoch) {
    {
        std::lock_guard account_lock(engine.account.mutex);
        if (epoch != engine.account_epoch.load()) return;
        if (const auto* refusal = std::get_if<sip::RegisterFailure>(&error)) {
            if (refusal->status == 401 || refusal->status == 403 || refusal->status == 407) {
                engine.terminal_status.store(refusal->status);
            }
        }
        RegistrationFailureFacts facts;
        if (const auto* later = std::get_if<sip::RegisterRetryAfter>(&error)) {
            facts.retry_later = true;
            facts.retry_after = later->delay;
        } else if (const auto* refusal = std::get_if<sip::RegisterFailure>(&error)) {
            facts.retry_later = refusal->status == 503;
        }
        const Instant now = runtime::MonotonicClock::now();
        const auto jitter = random_retry_jitter();
        engine.registration.with(
            [&](RegistrationTiming& timing) { note_registration_failure(timing, facts, now, jitter); });
    }
    publish_registration_status(engine);
}

}  // namespace vyn::engine
