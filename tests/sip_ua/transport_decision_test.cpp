/*
 * Checks the rules that decide, on each transport tick, whether to register again, send a
 * keep-alive, reconnect or wait, and how that state is shown to readers. The functions get a
 * RegistrationTiming and the current instant as arguments, so the tests use fixed instants and
 * need neither a loop nor a clock. Results of REGISTER attempts change the timing; the tick
 * decisions and the derived status then read it. The boundary cases test the last second before a
 * limit and the limit itself, which fixes the limits as inclusive.
 */
#include <gtest/gtest.h>

#include "core/engine/registration/registration_status.hpp"
#include "core/engine/registration/transport_task.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;
using engine::choose_keepalive_action;
using engine::KeepaliveAction;
using engine::KeepaliveMethod;
using engine::RegistrationTiming;
using engine::stream_reconnect_due;
using engine::take_reconnect_slot;
using engine::transport_tick_held;

// Well above the clock's zero, so that t0 - 5 s is still a normal instant and t0 cannot be
// mistaken for a default Instant.
const Instant t0 = Instant{} + 1000h;

// A registration that has just succeeded: all three instants coincide, so the keep-alive, refresh
// and back-off periods in a case are counted from `at`. The rest keeps its defaults, among them a
// lifetime of 600 s.
RegistrationTiming registered_at(Instant at, KeepaliveMethod method = KeepaliveMethod::crlf_ping) {
    RegistrationTiming timing;
    timing.last_registered_at = at;
    timing.last_keepalive_at = at;
    timing.last_attempt_at = at;
    timing.keepalive_method = method;
    return timing;
}

TEST(TransportTickDecision, KeepaliveTable) {
    struct Case {
        const char* name;
        RegistrationTiming timing;
        Instant now;
        KeepaliveAction expected;
    };
    auto never_registered = RegistrationTiming{};
    auto default_expiry = registered_at(t0);
    // With no keep-alive on record, the 30 s are counted from the registration instead.
    default_expiry.last_keepalive_at.reset();
    auto short_expiry = registered_at(t0);
    // An odd lifetime shows the rounding: 61 / 2 gives 30. A keep-alive is due at that same
    // moment, so the case also shows that the refresh goes first.
    short_expiry.expires_secs = 61;
    auto pinged = registered_at(t0);
    pinged.last_keepalive_at = t0 + 30s;
    auto failing = registered_at(t0);
    failing.consecutive_failures = 1;
    failing.last_attempt_at = t0;
    auto third_failure = failing;
    third_failure.consecutive_failures = 3;
    auto ninth_failure = failing;
    // The back-off is 2 s after one failure and 8 s after three. Plain doubling would make it 512
    // s after nine, but it is capped at 32 s.
    ninth_failure.consecutive_failures = 9;
    auto retry_later = failing;
    retry_later.retry_later = true;
    // A wait set by the server outranks the back-off: one failure alone would allow a retry after
    // 2 s, yet nothing is sent before 120 s, keep-alives included.
    retry_later.retry_at = t0 + 120s;
    auto disabled = registered_at(t0);
    disabled.keepalive_enabled = false;
    auto udp = registered_at(t0, KeepaliveMethod::options);
    auto register_method_long = registered_at(t0, KeepaliveMethod::register_refresh);
    auto register_method_short = register_method_long;
    // With this method the lifetime decides what a keep-alive is. At 90 s it is a REGISTER, sent
    // at 30 s although half the lifetime is 45 s; at 600 s it is an OPTIONS.
    register_method_short.expires_secs = 90;
    auto tiny_interval = registered_at(t0);
    tiny_interval.keepalive_interval_secs = 3;

    // Where several rules apply, a row shows which one wins. In "ninth failure waits 32 s" the
    // back-off blocks the REGISTER at 31 s, but the ping due since 30 s still goes out; the third
    // failure sends nothing at 7 s because no ping is due yet.
    const std::vector<Case> cases = {
        {"never registered", never_registered, t0, KeepaliveAction::none},
        {"refresh at half of 600", default_expiry, t0 + 300s, KeepaliveAction::refresh_register},
        {"keep-alive 30 s after registering", default_expiry, t0 + 30s,
         KeepaliveAction::send_crlf_ping},
        {"nothing before 30 s", default_expiry, t0 + 29s, KeepaliveAction::none},
        {"expiry 61 refreshes at 30", short_expiry, t0 + 30s, KeepaliveAction::refresh_register},
        {"keep-alive counts from the last one", pinged, t0 + 59s, KeepaliveAction::none},
        {"second keep-alive", pinged, t0 + 60s, KeepaliveAction::send_crlf_ping},
        {"first failure retried after 2 s", failing, t0 + 2s, KeepaliveAction::refresh_register},
        {"not before", failing, t0 + 1s, KeepaliveAction::none},
        {"third failure waits 8 s", third_failure, t0 + 7s, KeepaliveAction::none},
        {"third failure after 8 s", third_failure, t0 + 8s, KeepaliveAction::refresh_register},
        {"ninth failure waits 32 s", ninth_failure, t0 + 31s, KeepaliveAction::send_crlf_ping},
        {"ninth failure after 32 s", ninth_failure, t0 + 32s, KeepaliveAction::refresh_register},
        {"retry-after ahead holds keep-alives", retry_later, t0 + 60s, KeepaliveAction::none},
        {"retry-after reached", retry_later, t0 + 120s, KeepaliveAction::refresh_register},
        {"keep-alive disabled", disabled, t0 + 60s, KeepaliveAction::none},
        {"udp sends options", udp, t0 + 30s, KeepaliveAction::send_options},
        {"register method, long expiry", register_method_long, t0 + 30s,
         KeepaliveAction::send_options},
        {"register method, short expiry", register_method_short, t0 + 30s,
         KeepaliveAction::refresh_register},
        {"interval below 10 counts as 10", tiny_interval, t0 + 9s, KeepaliveAction::none},
        {"clock before the registration", default_expiry, t0 - 5s, KeepaliveAction::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_keepalive_action(c.timing, c.now), c.expected) << c.name;
}

// One timing is changed step by step, so each check builds on the fields set before it. A hold
// stops the whole tick and depends on `retry_later`; the reconnect rule also covers plain
// failures, with the same 2 s back-off.
TEST(TransportTickDecision, HoldAndReconnect) {
    RegistrationTiming timing;
    EXPECT_FALSE(transport_tick_held(timing, t0));
    EXPECT_TRUE(stream_reconnect_due(timing, t0)) << "no failures: reconnect at once";
    timing.consecutive_failures = 1;
    EXPECT_FALSE(stream_reconnect_due(timing, t0)) << "failures without an attempt instant";
    timing.last_attempt_at = t0;
    EXPECT_FALSE(stream_reconnect_due(timing, t0 + 1s));
    EXPECT_TRUE(stream_reconnect_due(timing, t0 + 2s));
    timing.retry_later = true;
    timing.retry_at = t0 + 120s;
    EXPECT_TRUE(transport_tick_held(timing, t0 + 119s));
    EXPECT_FALSE(transport_tick_held(timing, t0 + 120s));
    EXPECT_FALSE(stream_reconnect_due(timing, t0 + 119s));
    // Without an instant from the server the hold falls back to the back-off from the last
    // attempt: 2 s for one failure.
    timing.retry_at.reset();
    EXPECT_TRUE(transport_tick_held(timing, t0 + 1s))
        << "a 503 without Retry-After waits for the back-off";
    EXPECT_FALSE(transport_tick_held(timing, t0 + 2s));
}

// A granted slot stores `now` in `last`; a refused one must leave it alone. Had the refusal at 4 s
// been stored, the call at 5 s would be just 1 s later and would fail. An instant before the
// stored one is refused too.
TEST(TransportTickDecision, ReconnectsAtMostEveryFiveSeconds) {
    std::optional<Instant> last;
    EXPECT_TRUE(take_reconnect_slot(last, t0));
    EXPECT_FALSE(take_reconnect_slot(last, t0 + 4s));
    EXPECT_FALSE(take_reconnect_slot(last, t0 - 1s));
    EXPECT_TRUE(take_reconnect_slot(last, t0 + 5s));
    EXPECT_EQ(last, t0 + 5s);
}

// The interval is a fraction of the lifetime, by default one half, with a floor of 30 s and a
// ceiling 5 s short of the lifetime. For a lifetime of 3 s the floor wins, although it lies beyond
// the expiry.
TEST(RegistrationTiming, RefreshIntervalAndRetryRule) {
    RegistrationTiming timing;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 300u);
    timing.expires_secs = 3600;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 1800u);
    timing.expires_secs = 60;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 30u);
    timing.expires_secs = 3;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 30u);
    timing.expires_secs = 600;
    // A fraction of 0/0 must not divide by zero; the result is the ceiling, 600 - 5 = 595.
    timing.refresh_numerator = 0;
    timing.refresh_denominator = 0;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 595u);
    // Three times the largest 32-bit lifetime does not fit in 32 bits; the result must still be
    // the ceiling.
    timing.expires_secs = 0xFFFFFFFFu;
    timing.refresh_numerator = 3;
    timing.refresh_denominator = 1;
    EXPECT_EQ(engine::refresh_interval_secs(timing), 0xFFFFFFFFu - 5);

    RegistrationTiming retry;
    // With no failure there is nothing to retry, whatever the time.
    EXPECT_FALSE(engine::register_retry_due(retry, t0));
    retry.consecutive_failures = 3;
    retry.last_attempt_at = t0;
    EXPECT_FALSE(engine::register_retry_due(retry, t0 + 7s));
    EXPECT_TRUE(engine::register_retry_due(retry, t0 + 8s));
}

// Follows one timing through the functions that change it and checks what each keeps or clears.
TEST(RegistrationTiming, SuccessFailureInstallAndUnregister) {
    RegistrationTiming timing;
    // A grant of 20 s is stored as 30 s, the shortest lifetime kept.
    engine::note_registration_success(timing, 20u, t0);
    EXPECT_EQ(timing.expires_secs, 30u);
    EXPECT_EQ(timing.refresh_count, 1u);
    EXPECT_EQ(timing.last_keepalive_action, KeepaliveAction::refresh_register);

    // The last argument is added on top of the server's wait: 1 + 120 + 0.999 puts the retry at t0
    // + 121.999 s.
    engine::note_registration_failure(timing, {true, 120s}, t0 + 1s, 999ms);
    EXPECT_EQ(timing.consecutive_failures, 1u);
    EXPECT_TRUE(timing.retry_later);
    EXPECT_EQ(timing.retry_at, t0 + 1s + 120s + 999ms);

    // Installing the same account again keeps the server's wait and the failure count, so that it
    // cannot be used to get round them, but forgets the registration. The lifetime of 0 becomes
    // 60.
    const auto same =
        engine::timing_for_installed_account(timing, true, 0, account::TransportKind::udp);
    EXPECT_EQ(same.retry_at, timing.retry_at);
    EXPECT_EQ(same.consecutive_failures, 1u);
    EXPECT_EQ(same.expires_secs, 60u);
    EXPECT_EQ(same.keepalive_method, KeepaliveMethod::options);
    EXPECT_FALSE(same.last_registered_at);
    // A different account starts clean, as the earlier failures say nothing about it. The
    // transport picks the keep-alive: OPTIONS for UDP, a CRLF ping for TLS.
    const auto other =
        engine::timing_for_installed_account(timing, false, 3600, account::TransportKind::tls);
    EXPECT_FALSE(other.retry_at);
    EXPECT_EQ(other.consecutive_failures, 0u);
    EXPECT_EQ(other.keepalive_method, KeepaliveMethod::crlf_ping);

    // A failure without a server wait also clears the one left by the failure before it.
    engine::note_registration_failure(timing, {false, std::nullopt}, t0 + 2s, 0ms);
    EXPECT_FALSE(timing.retry_at);
    EXPECT_FALSE(timing.retry_later);
    timing.retry_at = t0;
    // Unregistering resets the failure count and the last attempt but leaves `retry_at`, so the
    // server's wait outlives it.
    engine::note_unregistered(timing);
    EXPECT_EQ(timing.retry_at, t0);
    EXPECT_EQ(timing.consecutive_failures, 0u);
    EXPECT_FALSE(timing.last_attempt_at);
}

TEST(RegistrationStatus, DerivationAndView) {
    RegistrationTiming timing;
    // The second argument is the last status code, where 0 stands for none and becomes null in the
    // JSON; the third says whether a live user agent exists. That flag alone moves the state from
    // idle to registering.
    auto status = engine::derive_registration_status(timing, 0, false);
    EXPECT_EQ(status.state, engine::RegistrationState::idle);
    EXPECT_EQ(
        engine::registration_status_view_to_json(engine::view_registration_status(status, t0)),
        R"({"state":"idle","lastStatusCode":null,"terminal":false,"stale":true,"hasLiveUa":false,)"
        R"("consecutiveFailures":0,"expiresSecs":600,"secsUntilRefresh":null})");
    EXPECT_EQ(engine::derive_registration_status(timing, 0, true).state,
              engine::RegistrationState::registering);
    timing.last_registered_at = t0;
    status = engine::derive_registration_status(timing, 0, true);
    EXPECT_EQ(status.state, engine::RegistrationState::registered);
    EXPECT_FALSE(status.stale);
    // The refresh is due at 300 s, so 199.5 s remain and are cut to 199. At 400 s it is overdue,
    // and the count stops at 0 instead of wrapping below it.
    EXPECT_EQ(engine::view_registration_status(status, t0 + 100500ms).secs_until_refresh, 199u);
    EXPECT_EQ(engine::view_registration_status(status, t0 + 400s).secs_until_refresh, 0u);
    timing.retry_later = true;
    EXPECT_EQ(engine::derive_registration_status(timing, 0, true).state,
              engine::RegistrationState::registering);
    // A 401 outranks both the earlier registration and the pending retry, which are still set in
    // `timing`.
    status = engine::derive_registration_status(timing, 401, true);
    EXPECT_EQ(status.state, engine::RegistrationState::auth_failed);
    EXPECT_EQ(status.last_status_code, 401);
    EXPECT_TRUE(status.terminal);

    // Publishing replaces the stored snapshot rather than changing it, so `old` still reads idle
    // afterwards.
    engine::RegistrationStatusCell cell;
    auto old = cell.load();
    cell.publish(status);
    EXPECT_EQ(cell.load()->state, engine::RegistrationState::auth_failed);
    EXPECT_EQ(old->state, engine::RegistrationState::idle)
        << "a reader keeps the snapshot it loaded";
}

}  // namespace
}  // namespace vyn::sip
