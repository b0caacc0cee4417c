/*
 * Exercises the engine's core state through its free functions, without a registrar to talk to:
 * account installation, registration timing and back-off, configuration from JSON, reports, and
 * the gates before a push wake or network change. Most tests share a fixture with a manual clock;
 * they install an account, feed in an outcome, and compare the copied state or the status view.
 * The account epoch runs through many of them: each installation raises it, and an outcome
 * carrying an older epoch is ignored. The last tests check plain functions on status values and
 * poll budgets with instants given by hand.
 */
#include <gtest/gtest.h>

#include "core/engine/account_install.hpp"
#include "core/engine/call_table_ops.hpp"
#include "core/engine/engine_reports.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/network_change.hpp"
#include "core/engine/push_wake.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

// The defaults describe a valid account; tests vary the registrar's host, port, transport and the
// expiry, which decide back-off and timing.
account::AccountConfig account_at(std::string host, std::uint16_t port, account::TransportKind transport,
                                  std::uint32_t expires = 600) {
    account::AccountConfig a;
    a.username = "1001";
    a.realm = "pbx.example";
    a.ha1 = "0123456789abcdef0123456789abcdef";
    a.registrar.host = std::move(host);
    a.registrar.port = port;
    a.registrar.transport = transport;
    a.registrar.registrar_uri = "sip:pbx.example";
    a.expires_secs = expires;
    a.codecs = {"pcmu"};
    return a;
}

// Member order matters: the scoped clock is set up before the engine is constructed and outlives
// it, because members are destroyed in reverse. core refers into engine, so it must come after it.
class EngineTest : public ::testing::Test {
protected:
    runtime::ManualClock clock;
    runtime::ScopedClock scoped{clock};
    SoftphoneEngine engine{1};
    EngineCore& core = *engine.core();
};

TEST_F(EngineTest, NewEngineStartsIdleAndEmpty) {
    const auto view = snapshot_registration_status(core);
    EXPECT_EQ(view.state, RegistrationState::idle);
    EXPECT_TRUE(view.stale);
    EXPECT_FALSE(view.has_live_ua);
    EXPECT_FALSE(view.secs_until_refresh);
    EXPECT_EQ(view.expires_secs, 600u);
    // The refresh interval is half of the 600 seconds of expiry.
    EXPECT_EQ(core.status.load()->refresh_interval_secs, 300u);
    EXPECT_EQ(core.mic_gain.load(), 100u);
    EXPECT_EQ(core.history.copy().max_entries, 200u);
    EXPECT_TRUE(core.events->is_closed());
    EXPECT_EQ(serialize_call_snapshot(core), "[]");
    EXPECT_TRUE(collect_ringing_inbound_ids(core).empty());
    EXPECT_FALSE(client_current_call_id(core));
    EXPECT_EQ(media_security_label(core), "cleartext-rtp");
    EXPECT_EQ(serialize_recovery_report(core), "[]");
    // An event sent into the closed channel is dropped at once.
    core.post_event(DiagnosticEvent{"x", "y"});
}

TEST_F(EngineTest, InstallingSetsTimingByAccount) {
    // expires is what the account asks for; expiry and refresh are what the engine then works
    // with.
    struct Case {
        std::uint32_t expires;
        account::TransportKind transport;
        std::uint32_t expiry;
        std::uint32_t refresh;
        const char* method;
    };
    // An expiry below 60 is raised to 60, and the refresh is half of the result in whole seconds:
    // 0 gives 60 and 30, 61 stays 61 and gives 30. The keepalive method follows from the transport
    // alone.
    const Case cases[] = {
        {0, account::TransportKind::udp, 60, 30, "options"},
        {30, account::TransportKind::tcp, 60, 30, "crlf_ping"},
        {60, account::TransportKind::tls, 60, 30, "crlf_ping"},
        {61, account::TransportKind::wss, 61, 30, "ws_ping"},
        {3600, account::TransportKind::udp, 3600, 1800, "options"},
    };
    for (const auto& c : cases) {
        const auto epoch = core.account_epoch.load();
        engine_install_account(core, account_at("pbx.example", 5060, c.transport, c.expires));
        // Each installation raises the epoch by exactly one, even for the same host and port.
        EXPECT_EQ(core.account_epoch.load(), epoch + 1);
        const auto status = engine_keepalive_status(core);
        EXPECT_EQ(status.expires_secs, c.expiry);
        EXPECT_EQ(status.refresh_secs, c.refresh);
        EXPECT_EQ(keepalive_method_word(status.method), c.method);
        EXPECT_EQ(status.last_action, KeepaliveAction::none);
        // The account keeps the expiry it was given; only the working timing is raised to the
        // minimum.
        EXPECT_EQ(core.clone_account()->expires_secs, c.expires);
    }
}

TEST_F(EngineTest, SameRegistrarKeepsItsBackOff) {
    engine_install_account(core, account_at("pbx.example", 5060, account::TransportKind::udp));
    record_registration_failure(core, sip::RegisterRetryAfter{std::chrono::seconds(120)}, core.account_epoch.load());
    const auto before = core.registration.copy();
    ASSERT_TRUE(before.retry_at);
    // The retry may come up to a second later than the 120 asked for, but not earlier, so the test
    // accepts a range instead of one value.
    EXPECT_GE(*before.retry_at, runtime::MonotonicClock::now() + 120s);
    EXPECT_LT(*before.retry_at, runtime::MonotonicClock::now() + 121s);
    // A requested wait is not a terminal failure, so the status still reads as registering.
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::registering);

    // Host differing only in letter case: the same registrar.
    engine_install_account(core, account_at("PBX.Example", 5060, account::TransportKind::udp));
    auto kept = core.registration.copy();
    EXPECT_EQ(kept.retry_at, before.retry_at);
    EXPECT_EQ(kept.consecutive_failures, 1u);
    // The whole back-off carries over, the time of the last attempt included. Otherwise
    // reinstalling the same account would get round the registrar's requested wait.
    EXPECT_EQ(kept.last_attempt_at, before.last_attempt_at);

    // The kept retry time is also enforced: registration is refused until it has passed.
    auto refused = engine.run(registration_outcome(engine.core()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "registrar requested a later retry");

    // Another port starts afresh.
    engine_install_account(core, account_at("PBX.Example", 5061, account::TransportKind::udp));
    kept = core.registration.copy();
    EXPECT_FALSE(kept.retry_at);
    EXPECT_EQ(kept.consecutive_failures, 0u);

    // A plain failure (403) leaves nothing to carry over, and the terminal status goes
    // with the next installation.
    record_registration_failure(core, sip::RegisterFailure{403}, core.account_epoch.load());
    // A 403 is terminal: the view shows auth_failed with the code, and further attempts are
    // refused until an account is installed again.
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::auth_failed);
    EXPECT_EQ(snapshot_registration_status(core).last_status_code, 403);
    auto terminal = engine.run(registration_outcome(engine.core()));
    ASSERT_FALSE(terminal);
    EXPECT_EQ(terminal.error().text(), "authentication failed; configure account again");
    engine_install_account(core, account_at("PBX.Example", 5061, account::TransportKind::udp));
    EXPECT_EQ(core.registration.copy().consecutive_failures, 0u);
    // Zero means that no terminal status stands.
    EXPECT_EQ(core.terminal_status.load(), 0u);
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::idle);
}

// An answer can arrive after the account has been replaced. The epoch passed with it tells that it
// belongs to the earlier account, so even a 401 must not mark the new one as failed.
TEST_F(EngineTest, OutcomeOfAnEarlierAccountChangesNothing) {
    engine_install_account(core, account_at("pbx.example", 5060, account::TransportKind::udp));
    const auto old_epoch = core.account_epoch.load();
    engine_install_account(core, account_at("other.example", 5060, account::TransportKind::udp));
    // Taken after the second installation, which may itself change the status; from here on
    // nothing may move.
    const auto generation = core.status_generation.load();
    const auto timing = core.registration.copy();
    record_registration_failure(core, sip::RegisterFailure{401}, old_epoch);
    EXPECT_EQ(core.registration.copy(), timing);
    EXPECT_EQ(core.terminal_status.load(), 0u);
    EXPECT_EQ(core.status_generation.load(), generation);
}

TEST_F(EngineTest, RegistrationRefusalsSendNothing) {
    auto unconfigured = engine.run(registration_outcome(engine.core()));
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().text(), "not configured");

    auto poll = engine.run(engine_poll_inbound(engine.core(), 0ns));
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error().text(), "not registered");

    // No user agent: un-registration succeeds and resets the timing.
    engine_install_account(core, account_at("pbx.example", 5060, account::TransportKind::udp));
    // A value other than zero, so that the reset by un-registration can be seen.
    core.registration.with([](auto& t) { t.refresh_count = 3; });
    EXPECT_TRUE(engine.run(engine_unregister(engine.core())));
    EXPECT_EQ(core.registration.copy().refresh_count, 0u);
}

// configure_from_json takes two shapes of text: an account with snake_case names and a nested
// registrar, and a flat provisioning document with camelCase names. Both install the account, and
// a text that fails must leave the installed one in place.
TEST_F(EngineTest, ConfigureFromJson) {
    const std::string account_json =
        R"({"username":"1001","display_name":"Ada","realm":"pbx.example","ha1":"0123456789abcdef0123456789abcdef",)"
        R"("registrar":{"host":"pbx.example","port":5060,"transport":"udp","registrar_uri":"sip:pbx.example"},)"
        R"("expires_secs":0,"push":{},"media_security":"cleartext_only","local_rtp_port":0,"codecs":["pcmu"]})";
    auto installed = configure_from_json(core, account_json);
    ASSERT_TRUE(installed) << installed.error();
    // The stored account keeps the 0 from the text, while the timing uses the minimum of 60.
    EXPECT_EQ(core.clone_account()->expires_secs, 0u);
    EXPECT_EQ(core.registration.copy().expires_secs, 60u);

    const std::string provisioning =
        R"({"username":"1001","displayName":"Ada","realm":"pbx.example","ha1":"0123456789abcdef0123456789abcdef",)"
        R"("registrarHost":"pbx.example","registrarPort":5070,"transport":"tcp","registrarUri":"sip:pbx.example",)"
        R"("expiresSecs":120,"codecs":["pcmu"],"mediaSecurity":"none","mediaSecurityReason":"r",)"
        R"("turnRelayAvailable":false})";
    const auto epoch = core.account_epoch.load();
    auto converted = configure_from_json(core, provisioning);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(core.account_epoch.load(), epoch + 1);
    EXPECT_EQ(core.clone_account()->registrar.port, 5070);

    struct Case {
        std::string text;
        std::string starts;
    };
    std::string version3 = provisioning;
    // Position 1 is just behind the opening brace, so the text begins with the version field and
    // stays valid JSON. It must fail on the version, not on its syntax.
    version3.insert(1, R"("version":3,)");
    // Only the beginning of each error is compared, so wording that follows it may vary. Text
    // after a complete document is refused as well, even when it is valid JSON itself.
    const Case failures[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {R"({"username":"1001","realm":"r","ha1":"x"})", "missing field `displayName`"},
        {version3, "unsupported provisioning version: 3. Only version 2 is supported."},
        {provisioning + " {}", "trailing characters"},
    };
    for (const auto& c : failures) {
        const auto before = core.account_epoch.load();
        auto result = configure_from_json(core, c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
        // An unchanged epoch shows that no installation took place.
        EXPECT_EQ(core.account_epoch.load(), before);
    }
}

TEST_F(EngineTest, ReportsAndLookups) {
    account::AccountConfig a = account_at("pbx.example", 5060, account::TransportKind::udp);
    a.media_security = account::MediaSecurityMode::sdes_srtp_optional;
    engine_install_account(core, a);
    const auto capability = engine_media_security_state(core);
    EXPECT_EQ(capability.state, account::MediaSecurityMode::sdes_srtp_optional);
    EXPECT_TRUE(capability.turn_relay_available);
    // Optional SRTP alone does not allow the call to be shown as encrypted.
    EXPECT_FALSE(may_show_encrypted(capability));

    EXPECT_EQ(set_transfer_status(core, "nope", {}).error(), "unknown call nope");
    core.calls.with([](CallTable& t) { call_table_insert(t, "c1", new_call_snapshot("c1", "r", CallDirection::outbound, 1)); });
    EXPECT_TRUE(set_transfer_status(core, "c1", TransferStatus{TransferState::pending, std::nullopt}));
    EXPECT_EQ(call_snapshot(core, "c1")->transferStatus->state, TransferState::pending);
    EXPECT_FALSE(call_snapshot(core, "c2"));

    const auto call = *call_snapshot(core, "c1");
    append_call_history(core, call, account::HistoryOutcome::completed, 10);
    // A second entry for the same call is not added, even with another outcome and time.
    append_call_history(core, call, account::HistoryOutcome::failed, 20);
    EXPECT_EQ(core.history.copy().entries.size(), 1u);

    EXPECT_EQ(find_voicemail_box(core, "m1").error(), "no voicemail box");

    auto bad_turn = configure_turn_from_json(core, R"({"host":"h","force_relay":true})");
    ASSERT_FALSE(bad_turn);
    // The error must name the missing field, and a failed parse must leave the configuration
    // unset.
    EXPECT_NE(bad_turn.error().find("port"), std::string::npos);
    EXPECT_FALSE(core.turn_config.copy());
    ASSERT_TRUE(configure_turn_from_json(core, R"({"host":"h","port":0,"force_relay":true})"));
    // Port 0 is accepted; only values outside 16 bits, such as 65536 below, are refused.
    EXPECT_EQ(core.turn_config.copy()->port, 0);
    EXPECT_FALSE(configure_turn_from_json(core, R"({"host":"h","port":65536,"force_relay":true})"));
    // The refused text has not cleared the configuration set before it.
    EXPECT_EQ(core.turn_config.copy()->host, "h");
}

TEST(DottedQuad, SyntheticAddressTexts) {
    EXPECT_TRUE(parse_dotted_quad("203.0.113.10"));
    // One case per rule: a leading zero, too few parts, an IPv6 address, a part of four digits, a
    // part above 255, and a trailing space.
    for (const char* bad : {"203.0.113.010", "1.2.3", "::1", "255.255.255.2555", "1.2.3.256", "1.2.3.4 "}) {
        EXPECT_FALSE(parse_dotted_quad(bad)) << bad;
    }
}

TEST_F(EngineTest, PushWakeAndNetworkChangeGates) {
    auto empty = engine.run(handle_push_wake(engine.core(), "{}"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "empty push payload");

    // Without an account a network change does nothing and records nothing.
    EXPECT_TRUE(engine.run(handle_network_change(engine.core(), "online", "offline")));
    EXPECT_EQ(serialize_recovery_report(core), "[]");
    // Nor while an authentication failure stands.
    engine_install_account(core, account_at("pbx.example", 5060, account::TransportKind::udp));
    // Stored directly, which gives the gate its condition without a failed registration.
    core.terminal_status.store(401);
    EXPECT_TRUE(engine.run(handle_network_change(engine.core(), "wifi", "lte")));
    EXPECT_EQ(serialize_recovery_report(core), "[]");
}

TEST(BindingLapse, RegisteredPastItsExpiryReadsAsRegistering) {
    const Instant t0{1000s};
    RegistrationStatus status;
    status.state = RegistrationState::registered;
    status.stale = false;
    status.expires_secs = 60;
    status.last_registered_at = t0;
    // The binding holds for less than its full expiry: at 59s it still stands, at exactly 60s it
    // has lapsed.
    EXPECT_EQ(apply_binding_lapse(status, t0 + 59s).state, RegistrationState::registered);
    const auto lapsed = apply_binding_lapse(status, t0 + 60s);
    EXPECT_EQ(lapsed.state, RegistrationState::registering);
    EXPECT_TRUE(lapsed.stale);
}

// A page keeps a status read and counts its refresh down itself until the lapse: at every
// later instant while it holds, that must read exactly as the engine's own answer then.
TEST(HeldRegistrationStatus, ReadsAsTheEngineWouldUntilItLapses) {
    const Instant t0{1000s};
    // holds_for is how long the view may be kept, empty when no lapse lies ahead. refresh_in is
    // what remains until the refresh, empty when there is nothing to count down.
    struct Case {
        std::string name;
        RegistrationState state;
        std::optional<Instant> last_registered_at;
        Instant now;
        std::optional<Instant::duration> holds_for;
        std::optional<Instant::duration> refresh_in;
    };
    // With an expiry of 60s and a refresh after 30s, a read 10.25s after the success holds for
    // 49.75s and refreshes in 19.75s. At 45s the refresh is overdue and stays at zero instead of
    // going negative, with 15s left to hold. When the clock reads 2s before the success, the view
    // holds only until the clock reaches it.
    const std::vector<Case> cases{
        {"registered, mid-way", RegistrationState::registered, t0, t0 + 10s + 250ms, 49s + 750ms, 19s + 750ms},
        {"registered, refresh overdue", RegistrationState::registered, t0, t0 + 45s, 15s, 0s},
        {"registered, the clock reads before the success", RegistrationState::registered, t0 + 2s, t0, 2s, std::nullopt},
        {"lapsed: reads registering for good", RegistrationState::registered, t0, t0 + 60s, std::nullopt, 0s},
        {"failing after a success", RegistrationState::failed, t0, t0 + 5s, std::nullopt, 25s},
        {"never registered", RegistrationState::registering, std::nullopt, t0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationStatus status;
        status.state = c.state;
        status.stale = c.state != RegistrationState::registered;
        status.expires_secs = 60;
        status.refresh_interval_secs = 30;
        status.last_registered_at = c.last_registered_at;
        const auto held = hold_registration_status(status, c.now);
        EXPECT_EQ(held.holds_for, c.holds_for);
        EXPECT_EQ(held.refresh_in, c.refresh_in);
        // The held view must equal a direct read at the same instant, with the lapse already
        // applied.
        EXPECT_EQ(held.view, view_registration_status(apply_binding_lapse(status, c.now), c.now));
        // A view that does not lapse is followed for 90s, longer than both the refresh interval
        // and the expiry.
        const auto until = held.holds_for.value_or(90s);
        // The end is left out, because at that very instant the engine's answer may change.
        for (auto later = Instant::duration::zero(); later < until; later += 250ms) {
            auto kept = held.view;
            if (held.refresh_in) {
                const auto left = std::max(*held.refresh_in - later, Instant::duration::zero());
                // Rounding down has to match the engine's own view: 19.75s left reads as 19, and a
                // second later as 18.
                kept.secs_until_refresh = static_cast<std::uint32_t>(std::chrono::floor<std::chrono::seconds>(left).count());
            }
            const auto then = c.now + later;
            ASSERT_EQ(kept, view_registration_status(apply_binding_lapse(status, then), then)) << "after " << later.count();
        }
    }
}

}  // namespace
}  // namespace vyn::engine

namespace vyn::engine {
namespace {

// A 64-bit count of nanoseconds ends at 9'223'372'036'854'775'807. 9'223'372'036'854 milliseconds
// still fit below that, while one more would overflow, so from there on the budget is the largest
// duration.
TEST(PollBudget, MillisecondsBecomeTheDurationAndSaturateBeyondTheLargest) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(poll_budget_from_millis(0), nanoseconds(0));
    EXPECT_EQ(poll_budget_from_millis(200), nanoseconds(200'000'000));
    EXPECT_EQ(poll_budget_from_millis(9'223'372'036'854), nanoseconds(9'223'372'036'854'000'000));
    EXPECT_EQ(poll_budget_from_millis(9'223'372'036'855), nanoseconds::max());
    // The largest unsigned 64-bit input must saturate too, and not wrap into a negative budget.
    EXPECT_EQ(poll_budget_from_millis(18'446'744'073'709'551'615ull), nanoseconds::max());
}

}  // namespace
}  // namespace vyn::engine
