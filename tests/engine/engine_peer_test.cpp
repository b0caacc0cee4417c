/*
 * Runs the engine against real SIP programs in their own processes: Kamailio as registrar and
 * proxy, SIPp scenarios as callers and Baresip as a transfer target. The tests start Kamailio,
 * configure the engine from a provisioning JSON that names its port, and then register;
 * configuration has to come first. Registration tests use a manual clock, so a refresh falls due
 * without a real wait, and compare the engine's status with the registrar's location table. Call
 * tests run in real time and must keep polling, because the poll is what takes in messages and
 * moves calls forward.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/engine/account_install.hpp"
#include "core/engine/call_table_ops.hpp"
#include "core/engine/calls/answer.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/network_change.hpp"
#include "core/engine/push_wake.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/sip/ua/digest.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

// Builds the account JSON. The digest hash is the MD5 of user, realm and password, so the JSON
// carries no plain password. The realm inside the hash has to equal the "realm" field and the one
// the registrar challenges with, or the digest response would not match.
std::string provisioning_for(const test::Kamailio& kamailio, std::uint32_t expires) {
    const std::string ha1 = sip::md5_hex("alice:127.0.0.1:alice-secret");
    return R"({"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":")" + ha1 +
           R"(","registrarHost":"127.0.0.1","registrarPort":)" + std::to_string(kamailio.sip_port()) +
           R"(,"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":)" + std::to_string(expires) +
           R"(,"codecs":["pcmu"],"mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false})";
}

using test::eventually;

class EnginePeerTest : public ::testing::Test {
protected:
    // The clock is installed before the engine is constructed, so the engine starts on manual
    // time. Reverse destruction takes the engine down while that clock is still installed.
    runtime::ManualClock clock;
    runtime::ScopedClock scoped{clock};
    SoftphoneEngine engine{2};
    EngineCore& core = *engine.core();
};

TEST_F(EnginePeerTest, RegistersRefreshesOnTheClockAndUnregisters) {
    auto kamailio = test::Kamailio::start({.tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 60)));

    auto registered = engine.run(engine_register(engine.core()));
    ASSERT_TRUE(registered) << registered.error().text();
    auto view = snapshot_registration_status(core);
    EXPECT_EQ(view.state, RegistrationState::registered);
    EXPECT_FALSE(view.stale);
    EXPECT_TRUE(view.has_live_ua);
    // With an expiry of 60 s the refresh is due at half of it. The exact 30 can be compared
    // because manual time stands still while the registration takes place.
    EXPECT_EQ(view.secs_until_refresh, 30u);
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_NE(dump->find("alice"), std::string::npos) << *dump;
    // The first registration already counts as 1, so a later value of 2 means one further REGISTER
    // has succeeded.
    EXPECT_EQ(core.registration.copy().refresh_count, 1u);

    // The transport task refreshes once the refresh interval has passed on the clock.
    clock.advance(31s);
    // Advancing the clock makes the refresh due but does not carry it out. The exchange runs on
    // another task and takes real time, so the result has to be waited for.
    EXPECT_TRUE(eventually([&] { return core.registration.copy().refresh_count >= 2; }))
        << "refresh count " << core.registration.copy().refresh_count;
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::registered);

    auto unregistered = engine.run(engine_unregister(engine.core()));
    ASSERT_TRUE(unregistered) << unregistered.error().text();
    EXPECT_FALSE(core.current_ua());
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::idle);
    // Asks the registrar itself: the engine's idle state would look the same if the removal had
    // not reached the server.
    dump = kamailio->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_EQ(dump->find("alice"), std::string::npos) << *dump;
}

TEST_F(EnginePeerTest, ReRegistersAfterTheRegistrarRestarts) {
    auto kamailio = test::Kamailio::start({.tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 60)));
    auto registered = engine.run(engine_register(engine.core()));
    ASSERT_TRUE(registered) << registered.error().text();

    // The same registrar, restarted on its port with its own configuration: its
    // location table starts empty.
    kamailio->process().stop();
    auto restarted = test::PeerProcess::spawn(test::PeerCommand{
        .name = "kamailio (restarted)",
        .argv = {"kamailio", "-f", kamailio->dir().file("kamailio.cfg").string(), "-DD", "-E", "-Y",
                 kamailio->dir().path().string(), "-m", "32", "-M", "4"},
        .work_dir = kamailio->dir().path(),
        .log_file = kamailio->dir().file("kamailio-restarted.log"),
        .env = {},
    });
    ASSERT_TRUE(restarted) << restarted.error();
    // The Via names port 9, where the probe does not listen, but its rport parameter makes the
    // server reply to the port the request really came from.
    const std::string probe =
        "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-engine-probe\r\n"
        "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\n"
        "Call-ID: engine-probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // Waits until the new process answers, in tries of 200 ms and for up to 15 s. Manual time does
    // not move meanwhile, so the refresh cannot fall due while the registrar is still down.
    ASSERT_TRUE(eventually(
        [&] {
            auto reply = test::udp_exchange(kamailio->sip_port(), probe, 200ms);
            return reply && reply->starts_with("SIP/2.0 200");
        },
        15000ms));
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    // Shows that the binding was lost in the restart. Without this check, finding "alice" at the
    // end could mean that the old entry had survived and not that the engine registered again.
    EXPECT_EQ(dump->find("alice"), std::string::npos) << *dump;

    clock.advance(31s);
    EXPECT_TRUE(eventually([&] { return core.registration.copy().refresh_count >= 2; }));
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::registered);
    dump = kamailio->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_NE(dump->find("alice"), std::string::npos) << *dump;
}

TEST_F(EnginePeerTest, NetworkChangeReRegistersAndPushWakeLeavesAFreshRegistration) {
    auto kamailio = test::Kamailio::start({.tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    // An expiry of 600 s, on a clock that this test does not advance, keeps the registration
    // fresh. Changes in the refresh count below therefore come from the two handlers and not from
    // the refresh timer.
    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 600)));
    ASSERT_TRUE(engine.run(engine_register(engine.core())));

    const std::string payload =
        R"({"call_id":"c9","aorUser":"alice","tid":"t","principal_id":"p","registrationId":"r","topic":"x",)"
        R"("identifierKind":"fcm_registration_token"})";
    auto report = engine.run(handle_push_wake(engine.core(), payload));
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->starts_with(R"({"call_id":"c9","provider":"none","mode":"credential_gapped_stub")")) << *report;
    EXPECT_EQ(core.registration.copy().refresh_count, 1u);  // fresh: no REGISTER

    // The count goes from 1 to 2 although the registration was still fresh: a network change
    // registers again regardless, whereas the push wake above left it alone.
    auto changed = engine.run(handle_network_change(engine.core(), "online", "offline"));
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(core.registration.copy().refresh_count, 2u);
    EXPECT_EQ(serialize_recovery_report(core).find(R"("action":"reregister_only")") != std::string::npos, true)
        << serialize_recovery_report(core);
    EXPECT_NE(serialize_recovery_report(core).find(R"("note":"re-register within budget")"), std::string::npos);
}

TEST_F(EnginePeerTest, WrongPasswordIsTerminal) {
    // The registrar knows the user under another password, so the hash from provisioning_for
    // yields a digest response that it refuses.
    auto kamailio = test::Kamailio::start({.users = {{"alice", "other-secret"}}, .tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 60)));
    auto refused = engine.run(engine_register(engine.core()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(snapshot_registration_status(core).state, RegistrationState::auth_failed);
    // The second attempt must end with the advice to configure the account again. The auth_failed
    // state persists between calls, so repeating the registration does not clear it.
    auto again = engine.run(engine_register(engine.core()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "authentication failed; configure account again");
}

// Real time here: the poll's budget bounds a wait for a real peer.
class EngineInboundPeerTest : public ::testing::Test {
protected:
    SoftphoneEngine engine{2};
    EngineCore& core = *engine.core();
};

TEST_F(EngineInboundPeerTest, IncomingInviteIsListedAfterOnePollAndCancelEndsIt) {
    auto kamailio = test::Kamailio::start({.tls = false});
    ASSERT_TRUE(kamailio) << kamailio.error();
    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 600)));
    auto registered = engine.run(engine_register(engine.core()));
    ASSERT_TRUE(registered) << registered.error().text();
    // The engine's own local port is needed because the scenario sends its INVITE straight to the
    // engine and not through the proxy. It can be read here because registration has put a user
    // agent in place.
    const auto local = sip::current_transport(*core.current_ua())->local_addr();

    auto sipp = test::Sipp::start(test::SippRun{
        .scenario_file = test::source_file("tests/engine/scenarios/invite_cancel.xml"),
        .target = "127.0.0.1:" + std::to_string(local.port),
        .timeout = 20s,
        .keys = {{"media_port", "40000"}},
    });
    ASSERT_TRUE(sipp) << sipp.error();

    auto first = engine.run(engine_poll_inbound(engine.core(), 5s));
    ASSERT_TRUE(first) << first.error().text();
    // Two levels of result: the outer one tells whether the poll failed, the inner one whether a
    // message arrived within the 5 s. Both are needed before the text can be read.
    ASSERT_TRUE(*first);
    EXPECT_TRUE(first->value().starts_with("INVITE ")) << first->value();
    auto calls = core.calls.copy();
    ASSERT_EQ(calls.size(), 1u);
    const CallSnapshot call = calls.begin()->second;
    EXPECT_EQ(call.state, CallState::incoming);
    EXPECT_EQ(call.direction, CallDirection::inbound);
    EXPECT_EQ(call.remote, "bob");
    EXPECT_FALSE(call.sipCallId.empty());
    EXPECT_EQ(collect_ringing_inbound_ids(core).size(), 1u);

    // Polls until the CANCEL has been handled.
    for (int i = 0; i < 20 && core.calls.copy().begin()->second.state != CallState::ended; ++i) {
        auto next = engine.run(engine_poll_inbound(engine.core(), 500ms));
        ASSERT_TRUE(next) << next.error().text();
    }
    EXPECT_EQ(core.calls.copy().begin()->second.state, CallState::ended);
    EXPECT_TRUE(collect_ringing_inbound_ids(core).empty());
    // The sipp side completes once its ACK is out; keep polling so the engine answers.
    for (int i = 0; i < 6; ++i) (void)engine.run(engine_poll_inbound(engine.core(), 200ms));
    auto result = sipp->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
    // One entry despite the many polls after the call ended, so an ended call is entered in the
    // history once and not again by each later poll.
    EXPECT_EQ(core.history.copy().entries.size(), 1u);
}

TEST_F(EngineInboundPeerTest, InboundReferIsCarriedOut) {
    // Three parties take part: carl, played by SIPp, calls the engine as alice and then asks it by
    // REFER to call bob, a Baresip phone. The proxy needs an account for each of them.
    auto kamailio = test::Kamailio::start(
        {.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carl", "carl-secret"}},
         .tls = false,
         .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto target = test::Baresip::start(test::BaresipOptions{
        .registrar = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .password = "bob-secret",
    });
    ASSERT_TRUE(target) << target.error();
    // Bob has to be registered before the transfer starts, since the proxy finds him through his
    // registration.
    ASSERT_TRUE(target->wait_event("REGISTER_OK"));

    ASSERT_TRUE(configure_from_json(core, provisioning_for(*kamailio, 600)));
    auto registered = engine.run(engine_register(engine.core()));
    ASSERT_TRUE(registered) << registered.error().text();
    // The transferor registers as carl from the port it then calls from.
    const auto carl_port = test::free_port();
    ASSERT_TRUE(carl_port) << carl_port.error();
    auto carl = test::run_sipp(test::SippRun{
        .scenario_file = test::source_file("tests/harness/register.xml"),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .local_port = *carl_port,
        .keys = {{"user", "carl"}, {"contact", "sip:carl@127.0.0.1:" + std::to_string(*carl_port)}},
        .extra_args = {"-au", "carl", "-ap", "carl-secret"},
    });
    ASSERT_TRUE(carl && carl->ok()) << (carl ? carl->summary() : carl.error());

    // The transferor calls through the proxy, which relays everything both ways.
    auto transferor = test::Sipp::start(test::SippRun{
        .scenario_file = test::source_file("tests/engine/scenarios/refer_transferor.xml"),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .timeout = 40s,
        .local_port = *carl_port,
        .keys = {{"media_port", "40002"}, {"refer_to", "sip:bob@127.0.0.1"}},
    });
    ASSERT_TRUE(transferor) << transferor.error();

    auto first = engine.run(engine_poll_inbound(engine.core(), 5s));
    ASSERT_TRUE(first && *first) << (first ? "no message" : first.error().text());
    // Taken while the table holds a single call. Once the transfer adds the second, begin() could
    // return either of them.
    const std::string old_call = core.calls.copy().begin()->first;
    auto answered = engine.run(engine_answer(engine.core(), old_call));
    ASSERT_TRUE(answered) << answered.error().text();

    const auto done = [&] {
        const auto table = core.calls.copy();
        const auto old = table.find(old_call);
        // Waits for both effects of the transfer: a second record for the new call, and the old
        // call ended. Either may come first, so one alone would stop the polling too early.
        return table.size() == 2 && old != table.end() && old->second.state == CallState::ended;
    };
    // Up to 150 polls of 100 ms, about 15 s. Running out does not fail here; the assertions on the
    // table report what is missing.
    for (int i = 0; i < 150 && !done(); ++i) {
        auto polled = engine.run(engine_poll_inbound(engine.core(), 100ms));
        ASSERT_TRUE(polled) << polled.error().text();
    }
    const auto table = core.calls.copy();
    ASSERT_EQ(table.size(), 2u);
    const CallSnapshot& old = table.at(old_call);
    EXPECT_EQ(old.state, CallState::ended);
    ASSERT_TRUE(old.inboundTransfer);
    EXPECT_EQ(old.inboundTransfer->status, InboundTransferState::succeeded);
    EXPECT_EQ(old.inboundTransfer->target, "sip:bob@127.0.0.1");
    ASSERT_TRUE(old.inboundTransfer->newCallId);
    // newCallId is a key of the same table and leads from the old call to the one that replaced
    // it. at() throws if there is no such record, which also fails the test.
    const CallSnapshot& fresh = table.at(*old.inboundTransfer->newCallId);
    EXPECT_EQ(fresh.state, CallState::active);
    EXPECT_EQ(fresh.direction, CallDirection::outbound);

    // About one more second of polling, so that the engine can still answer the transferor's last
    // requests and its scenario can finish before the wait for its exit.
    for (int i = 0; i < 10; ++i) (void)engine.run(engine_poll_inbound(engine.core(), 100ms));
    auto result = transferor->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

}  // namespace
}  // namespace vyn::engine
