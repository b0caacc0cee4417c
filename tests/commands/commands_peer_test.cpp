// The commands through invoke_handler against kamailio (registrar and record-routing
// proxy) and sipp far ends on loopback: the calls a front end makes, end to end.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/account/turn_config.hpp"
#include "core/media/local_address.hpp"
#include "core/runtime/env.hpp"
#include "core/sip/ua/digest.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/audio/fake_device.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/support/coturn.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::commands::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Scenarios are read from the source tree, so a new one needs no copying into the build directory.
std::string scenario(const std::string& name) { return vyn::test::source_file("tests/integration/sipp/calls/" + name).string(); }

// The fixture plays the front end: it sends named commands with JSON arguments to the harness
// while a real proxy and sipp processes play the network. SetUp has to succeed before the helpers
// are used, because provisioning() and proxy() read the port of the running kamailio. Tests then
// configure, register, start far ends and dial or wait for a call, polling inbound messages
// themselves through poll_until and finish.
class CommandsAgainstPeers : public ::testing::Test {
  protected:
    // `audio`: the engine state's call-audio backend (none: the recording fake).
    explicit CommandsAgainstPeers(std::shared_ptr<audio::CallAudioBackend> audio = nullptr)
        : harness(production_wiring(), {}, std::move(audio)) {}

    void SetUp() override {
        // Home and state directories point into the temporary directory, so the application's log
        // lands where app_log_text looks for it and nothing of the real user's home is touched.
        // The harness already exists at this point, but no command has run yet.
        env.set("HOME", home.path().string());
        env.set("XDG_STATE_HOME", (home.path() / "state").string());
        // Passwords follow the pattern of the user's name plus "-secret". far_end builds sipp's
        // password the same way and provisioning hashes alice's, so a user added here with another
        // pattern could not register through those helpers.
        auto started = vyn::test::Kamailio::start(
            {.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carl", "carl-secret"}}, .tls = false, .proxy = true});
        ASSERT_TRUE(started) << started.error();
        // The proxy is kept only after a successful start, since a failed start has already left
        // SetUp through the assertion above.
        kamailio.emplace(std::move(*started));
    }

    // The account is alice's, with the digest hash instead of her password. ha1 is the MD5 of
    // user, realm and password joined by colons, so the realm inside the hashed text must stay
    // equal to the "realm" field; changing one alone makes the registrar refuse her. The port is
    // that of the kamailio started for this test.
    std::string provisioning() const {
        return fmt::format(
            R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
            R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
            R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
            sip::md5_hex("alice:127.0.0.1:alice-secret"), kamailio->sip_port());
    }

    std::string proxy() const { return "127.0.0.1:" + std::to_string(kamailio->sip_port()); }

    // A far end registered as `user` waiting with the scenario, echoing our RTP.
    std::expected<vyn::test::Sipp, std::string> far_end(const std::string& user, const std::string& name) {
        const auto port = vyn::test::free_port();
        if (!port) return std::unexpected(port.error());
        auto registered = vyn::test::run_sipp(vyn::test::SippRun{
            .scenario_file = vyn::test::source_file("tests/harness/register.xml"),
            .target = proxy(),
            .local_port = *port,
            .keys = {{"user", user}, {"contact", fmt::format("sip:{}@127.0.0.1:{}", user, *port)}},
            .extra_args = {"-au", user, "-ap", user + "-secret"},
        });
        // Two failures are told apart: sipp could not be run at all, or it ran and the
        // registration scenario did not pass, for example on a wrong password. Both come back as
        // text for the test to print.
        if (!registered) return std::unexpected(registered.error());
        if (!registered->ok()) return std::unexpected(registered->summary());
        // This run is started and not waited for. The returned process is still waiting for its
        // call, so the test has to dial within the 40 seconds and then collect the result.
        return vyn::test::Sipp::start(vyn::test::SippRun{
            .scenario_file = scenario(name),
            .timeout = 40s,
            .local_port = *port,
            .keys = {{"user", user}},
            .extra_args = {"-rtp_echo"},
        });
    }

    // The calling side registers nothing and sends straight to the proxy, which looks up alice.
    // The engine must therefore have registered before this is started, or the proxy has no
    // contact to route the INVITE to.
    std::expected<vyn::test::Sipp, std::string> caller(const std::string& name) {
        return vyn::test::Sipp::start(vyn::test::SippRun{
            .scenario_file = scenario(name),
            .target = proxy(),
            .timeout = 40s,
            .keys = {{"callee", "alice"}},
            .extra_args = {"-rtp_echo"},
        });
    }

    // Polls through the command (flag clear) until `done` holds; the messages handled.
    std::string poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // The condition is tested before each poll, so one that already holds costs no poll at
        // all. Running out of time is not reported: the function returns the same way in both
        // cases, and callers have to check their condition afterwards. The last poll may overrun
        // the limit, as the clock is read only between polls.
        std::string handled;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            auto polled = harness.call("softphone_poll_inbound", Json{{"timeoutMs", 100}});
            // Polls that fail or reply with something other than a string add nothing to the text
            // and do not end the loop.
            if (polled && polled->is_string()) handled += polled->get<std::string>();
        }
        return handled;
    }

    // The command's reply is a JSON string whose content is itself JSON, so it is unwrapped first
    // and parsed second. The other reporting commands used in these tests reply in the same way.
    Json calls() { return Json::parse(value_of(harness.call("softphone_call_control")).get<std::string>()); }

    // Takes a fresh snapshot on each use, so a state read here is the current one and not that of
    // an earlier call. An id the table does not hold gives nullopt.
    std::optional<Json> call_entry(const std::string& id) {
        for (const auto& call : calls()) {
            if (call["callId"] == id) return call;
        }
        return std::nullopt;
    }

    // Polling goes on while sipp is still running because the far end may need answers from us to
    // finish, such as the reply to its BYE. The assertion inside leaves only this helper, so a
    // test continues after a failure here.
    void finish(vyn::test::Sipp& sipp) {
        (void)poll_until([&] { return !sipp.process().running(); }, 40s);
        auto result = sipp.wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    }

    // The log is found by its file name anywhere below the temporary home, so the tests do not
    // depend on the directory layout the application chooses. Without any app.log the result is
    // empty, and the searches on it fail with that empty text.
    std::string app_log_text() const {
        std::string all;
        for (const auto& file : std::filesystem::recursive_directory_iterator(home.path())) {
            if (file.path().filename() != "app.log") continue;
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    // Packets sent and received on the call, as the three statistics commands count them.
    bool media_both_ways(const std::string& id) {
        // Early in a call the quality report and the live statistics can still be the text "null".
        // That is checked before parsing the report, since reading a counter out of a JSON null
        // would throw instead of just meaning "not yet". The live statistics only have to be
        // present; the counts come from the other two.
        const auto stats = Json::parse(value_of(harness.call("softphone_media_stats", Json{{"callId", id}})).get<std::string>());
        const auto live = value_of(harness.call("softphone_call_live_stats", Json{{"callId", id}})).get<std::string>();
        const auto qos = value_of(harness.call("softphone_qos_report", Json{{"callId", id}})).get<std::string>();
        if (qos == "null" || live == "null") return false;
        return stats["packets_sent"].get<std::uint64_t>() > 0 && stats["packets_received"].get<std::uint64_t>() > 0 &&
               Json::parse(qos)["packetsReceived"].get<std::uint64_t>() > 0;
    }

    // The order of these members matters. Each scoped installer follows the object it installs,
    // and the harness comes last, so it is built with the pinned loopback address and the test
    // environment in place. Destruction runs in reverse: the harness goes first, while the proxy,
    // the environment and the home directory still exist.
    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
    vyn::test::TempDir home = vyn::test::TempDir::make("commands-home").value();
    runtime::MapEnv env;
    runtime::ScopedEnv env_installed{env};
    std::optional<vyn::test::Kamailio> kamailio;
    CommandHarness harness;
};

// Four calls run one after another on a single registration, each in its own block so that its far
// end is finished before the next one starts. The logout has to stay at the end because it removes
// the account the calls depend on.
TEST_F(CommandsAgainstPeers, CallsOfAFrontEndThroughTheCommands) {
    ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
    ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
    const auto status = Json::parse(value_of(harness.call("softphone_registration_status")).get<std::string>());
    EXPECT_EQ(status["state"], "registered");

    // Dial, hold, resume, hang up.
    {
        auto bob = far_end("bob", "uas_hold_resume.xml");
        ASSERT_TRUE(bob) << bob.error();
        // The dial replies once the call is answered, which is why the entry is expected to be
        // active on the next line without any polling. The reply carries the real call id, and the
        // later commands use that instead of the pending one.
        const auto dialled = harness.call("softphone_dial", Json{{"target", "bob"}, {"pendingId", "pending-1"}});
        ASSERT_TRUE(dialled) << dialled.error();
        const std::string id = dialled->get<std::string>();
        // An unknown id turns into an empty Json here, and reading "state" from it gives null. The
        // comparison then fails with a readable message instead of throwing.
        EXPECT_EQ(call_entry(id).value_or(Json())["state"], "active");
        EXPECT_EQ(value_of(harness.call("softphone_hold", Json{{"callId", id}})), Ordered(nullptr));
        EXPECT_EQ(call_entry(id).value_or(Json())["state"], "held");
        EXPECT_EQ(value_of(harness.call("softphone_resume", Json{{"callId", id}})), Ordered(nullptr));
        EXPECT_EQ(call_entry(id).value_or(Json())["state"], "active");
        // A transfer target with a line break goes nowhere.
        EXPECT_EQ(error_of(harness.call("softphone_transfer", Json{{"callId", id}, {"target", "1001\r\nX-A: 1"}})),
                  "invalid target");
        // The call must have survived the refused transfer: this hang-up still finds it, and
        // finish requires bob's scenario to run through to its end.
        EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", id}})), Ordered(nullptr));
        finish(*bob);
    }

    // A second call transferred blindly.
    {
        auto carl = far_end("carl", "uas_blind_transferee.xml");
        ASSERT_TRUE(carl) << carl.error();
        const auto dialled = harness.call("softphone_dial", Json{{"target", "carl"}});
        ASSERT_TRUE(dialled) << dialled.error();
        const std::string id = dialled->get<std::string>();
        EXPECT_EQ(value_of(harness.call("softphone_transfer", Json{{"callId", id}, {"target", "bob"}})), Ordered(nullptr));
        // The command's reply only says that the transfer was asked for; its outcome appears later
        // in the call's entry, while messages are polled. The last status seen is kept outside the
        // lambda, so it is still there for the check if the entry disappears meanwhile.
        std::string transfer;
        (void)poll_until(
            [&] {
                auto entry = call_entry(id);
                if (entry && entry->contains("transferStatus")) transfer = (*entry)["transferStatus"]["status"];
                return transfer == "succeeded";
            },
            20s);
        EXPECT_EQ(transfer, "succeeded");
        finish(*carl);
    }

    // The far end calls us; we answer; media both ways; it hangs up.
    {
        auto bob = caller("uac_hangs_up.xml");
        ASSERT_TRUE(bob) << bob.error();
        std::string incoming;
        // The text collected while waiting is kept, because it must show that the poll command
        // hands back the SIP message it handled, here the INVITE to alice. The id is taken from
        // the first ringing call, and there is only one.
        const std::string handled = poll_until(
            [&] {
                auto ids = Json::parse(value_of(harness.call("softphone_incoming_ids")).get<std::string>());
                if (!ids.empty()) incoming = ids[0];
                return !incoming.empty();
            },
            20s);
        ASSERT_FALSE(incoming.empty());
        EXPECT_NE(handled.find("INVITE sip:alice@"), std::string::npos);
        EXPECT_EQ(value_of(harness.call("softphone_answer", Json{{"callId", incoming}})), Ordered(nullptr));
        EXPECT_EQ(handled_calls_copy(*harness.inbound).count(incoming), 1u);
        // The lambda assigns on purpose: the value of the last attempt is kept, so the check below
        // can tell success from a timeout. The limit is short because the far end ends this call
        // by itself, and media has to be seen before that.
        bool both_ways = false;
        (void)poll_until([&] { return both_ways = media_both_ways(incoming); }, 2500ms);
        EXPECT_TRUE(both_ways);
        (void)poll_until([&] { return call_entry(incoming).value_or(Json())["state"] == "ended"; }, 20s);
        EXPECT_EQ(call_entry(incoming).value_or(Json())["state"], "ended");
        // No hang-up command was sent for this call. The far end's BYE alone must have taken it
        // out of the pending audio calls and stopped its audio in the backend.
        EXPECT_EQ(lock_pending_audio_calls(*harness.state)->count(incoming), 0u);
        const auto ops = harness.backend->operations();
        EXPECT_NE(std::find(ops.begin(), ops.end(), "stop_call_audio"), ops.end());
        finish(*bob);
    }

    // A decline carries its status and Reason.
    {
        auto bob = caller("uac_declined.xml");
        ASSERT_TRUE(bob) << bob.error();
        std::string incoming;
        (void)poll_until(
            [&] {
                auto ids = Json::parse(value_of(harness.call("softphone_incoming_ids")).get<std::string>());
                if (!ids.empty()) incoming = ids[0];
                return !incoming.empty();
            },
            20s);
        ASSERT_FALSE(incoming.empty());
        // The reason is given with spaces around it and must arrive trimmed: " user_declined "
        // with status 603 becomes cause=603 and text="user_declined" in the Reason header that
        // sipp received.
        EXPECT_EQ(value_of(harness.call("softphone_reject", Json{{"callId", incoming}, {"status", 603}, {"reason", " user_declined "}})),
                  Ordered(nullptr));
        (void)poll_until([&] { return !bob->process().running(); }, 20s);
        // The result is collected here instead of through finish because the received messages are
        // searched afterwards.
        auto result = bob->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary();
        EXPECT_NE(result->messages.find("Reason: SIP;cause=603;text=\"user_declined\""), std::string::npos) << result->messages;
    }

    EXPECT_EQ(value_of(harness.call("softphone_logout")), Ordered(nullptr));
    // After a logout the account has to be configured again before it can register. This refused
    // attempt also produces the "register failed" line looked for in the log below.
    EXPECT_EQ(error_of(harness.call("softphone_register")), "not configured");
    const std::string log = app_log_text();
    EXPECT_NE(log.find("INFO configure ok: registrar 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO register ok"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO logout outcome: Unregistered"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR register failed: not configured"), std::string::npos) << log;
}

// The dial is sent without waiting for its reply, since it stays busy for as long as bob rings.
// The hang-up is then a second command overlapping the first, as it would be from a front end
// whose user gives up.
TEST_F(CommandsAgainstPeers, AHangUpOfTheProvisionalLegCancelsTheRingingDial) {
    ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
    ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
    auto bob = far_end("bob", "uas_rings_out.xml");
    ASSERT_TRUE(bob) << bob.error();
    const auto started = std::chrono::steady_clock::now();
    auto dial = harness.send("softphone_dial", Json{{"target", "bob"}, {"pendingId", "pending-1"}});
    // The dial rings (it holds the engine lock); the front end gives up on the leg.
    const auto ringing_by = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < ringing_by) {
        // The call table is read directly and under its own lock. Hanging up before the INVITE has
        // rung would test another path, the one where no CANCEL is needed.
        const bool ringing = harness.state->core->calls.with([](const engine::CallTable& table) {
            for (const auto& [id, call] : table) {
                if (call.state == sip::CallState::ringing) return true;
            }
            return false;
        });
        if (ringing) break;
        std::this_thread::sleep_for(20ms);
    }
    // The dial has not replied yet, so the front end knows no call id. The pending id it chose
    // itself is the one handle it has on this leg.
    EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", "pending-1"}})), Ordered(nullptr));
    EXPECT_EQ(error_of(dial.wait()), "call cancelled");
    // The time runs from before the dial and includes up to ten seconds of waiting for the
    // ringing, so the cancelled dial must reply soon after the hang-up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    (void)poll_until([&] { return !bob->process().running(); }, 40s);
    // The scenario's own verdict is not checked here, only that sipp ran and that a CANCEL reached
    // it.
    auto result = bob->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->messages.find("CANCEL sip:"), std::string::npos) << result->messages;
}

TEST_F(CommandsAgainstPeers, AnAttendedTransferWhoseAudioCannotFollowIsUndone) {
    ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
    ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
    auto bob = far_end("bob", "uas_hold_resume.xml");
    ASSERT_TRUE(bob) << bob.error();
    // Both far ends are registered and waiting before the first dial, so the consultation cannot
    // fail merely because carl is not reachable yet.
    auto carl = far_end("carl", "uas_answer.xml");
    ASSERT_TRUE(carl) << carl.error();
    const auto dialled = harness.call("softphone_dial", Json{{"target", "bob"}});
    ASSERT_TRUE(dialled) << dialled.error();
    const std::string id = dialled->get<std::string>();

    // bob is held and carl answers, but the microphone and speaker cannot move to carl.
    harness.backend->fail_starts_with("device gone");
    const auto started = harness.call("softphone_start_attended_transfer", Json{{"callId", id}, {"target", "carl"}});
    ASSERT_FALSE(started);
    // The text between prefix and suffix is left open, and only the two ends are compared. The
    // suffix is the backend's own error, which must reach the front end unchanged.
    EXPECT_TRUE(started.error().starts_with("native microphone/speaker unavailable for consultation "))
        << started.error();
    EXPECT_TRUE(started.error().ends_with(": device gone")) << started.error();
    // Undone: carl hung up, bob taken back with his audio, no pair recorded.
    EXPECT_EQ(call_entry(id).value_or(Json())["state"], "active");
    // A pair left behind would make the engine treat bob's call as still having a consultation.
    EXPECT_TRUE(lock_attended_pairs(*harness.state)->empty());
    EXPECT_EQ(lock_pending_audio_calls(*harness.state)->size(), 1u);  // bob's own
    // The recorded operations show both halves: the attempt to move the audio to carl, which
    // failed, and the resumption of bob's. Only their presence is checked, not their order.
    const auto ops = harness.backend->operations();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "start_call_audio_from"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "resume_call_audio"), ops.end());
    // The undo has already hung up carl, so his scenario can finish now. bob's call is live again
    // and needs a hang-up of its own first.
    finish(*carl);
    EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", id}})), Ordered(nullptr));
    finish(*bob);
}

// The application's own call-audio backend on the fake audio host, whose microphone
// sends a 1 kHz tone in real time. A base of its own so that it is built before the
// harness that is given it.
struct FakeAudioSide {
    FakeAudioSide() {
        host->add_device(vyn::test::mono_device("Mic", vyn::platform::AudioDirection::input));
        host->add_device(vyn::test::mono_device("Speakers", vyn::platform::AudioDirection::output));
        // One frame every 20 ms makes 50 microphone frames a second, which the frame counts in the
        // tests below are based on.
        host->set_pacing(20ms, 1000.0);
    }
    // The host is declared before the backend because the backend's initialiser uses it. The
    // devices are added in the constructor body, when both already exist.
    std::shared_ptr<vyn::platform::FakeAudioHost> host = std::make_shared<vyn::platform::FakeAudioHost>();
    std::shared_ptr<audio::CallAudioBackend> audio = audio::make_call_audio_backend(host);
};

class ConsultationAudio : protected FakeAudioSide, public CommandsAgainstPeers {
  protected:
    // The harness receives a copy of the shared pointer. The fixture keeps its own to ask the
    // backend for timings, so there are two references to drop in TearDown.
    ConsultationAudio() : CommandsAgainstPeers(audio) {}

    void SetUp() override {
        CommandsAgainstPeers::SetUp();
        ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
        ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
        // Counted after registration and before the first call, so that anything above this number
        // later belongs to a call.
        engine_holders = harness.state->core.use_count();
    }
    // The backend's call threads hold the engine; they end while it is still there,
    // also one that a stop left to finish on its own.
    void TearDown() override {
        // Both references to the backend are dropped before waiting, the engine state's and the
        // fixture's. The wait accepts fewer holders than before the calls, because only leftovers
        // of the calls matter.
        harness.state->audio.reset();
        audio.reset();
        EXPECT_TRUE(vyn::test::eventually([&] { return harness.state->core.use_count() <= engine_holders; }))
            << harness.state->core.use_count() << " holders of the engine, " << engine_holders << " before the calls";
    }

    long engine_holders = 0;

    // Microphone frames the call's media session sent (it fills the rest with silence).
    std::uint64_t microphone_frames_sent(const std::string& id) {
        const auto stats = value_of(harness.call("softphone_media_stats", Json{{"callId", id}}));
        return Json::parse(stats.get<std::string>())["capture_frames_pushed"].get<std::uint64_t>();
    }
    // Whether `id`'s session sends the microphone and `other`'s does not: `id` sends a
    // further `frames` microphone frames while `other` sends none.
    bool only_sends_the_microphone(const std::string& id, const std::string& other, std::uint64_t frames = 10) {
        // Both counters are read before the wait and the other call's again after it. With the
        // default of 10, if `id` stands at 40 it must reach 50 while `other` keeps its number; a
        // single frame sent by `other` makes the result false.
        const auto first = microphone_frames_sent(id);
        const auto other_before = microphone_frames_sent(other);
        if (!vyn::test::eventually([&] { return microphone_frames_sent(id) >= first + frames; })) return false;
        return microphone_frames_sent(other) == other_before;
    }
    // Microphone streams opened after `since` (a count of the host's streams) and not released.
    std::size_t microphones_opened_since(std::size_t since) {
        // The host's list keeps released streams too, so a size taken earlier works as an index.
        // With `since` 3 and four streams now, only the fourth is looked at, and it counts if it
        // is an unreleased microphone.
        const auto streams = host->streams();
        std::size_t open = 0;
        for (auto at = since; at < streams.size(); ++at) {
            if (streams[at]->device().key == "key-Mic" && !streams[at]->released()) ++open;
        }
        return open;
    }
    // The dialled call's id; empty when the dial failed.
    std::string dial(const std::string& target) {
        // Functions that return a value cannot use the ASSERT macros, so a failure is recorded
        // here and the empty id lets the caller stop.
        const auto dialled = harness.call("softphone_dial", Json{{"target", target}});
        EXPECT_TRUE(dialled) << dialled.error();
        return dialled && dialled->is_string() ? dialled->get<std::string>() : std::string();
    }
    // bob (answering with `bob_scenario`) is dialled, then carl answers the consultation.
    std::optional<vyn::test::Sipp> bob, carl;
    // The ids of bob's call and of the one to carl, filled by start_consultation. They stay empty
    // if it stops early.
    std::string first, consultation;
    // Assertions in here leave only this function. Tests therefore call it inside
    // ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    void start_consultation(const std::string& bob_scenario) {
        auto bob_end = far_end("bob", bob_scenario);
        ASSERT_TRUE(bob_end) << bob_end.error();
        bob.emplace(std::move(*bob_end));
        auto carl_end = far_end("carl", "uas_answer.xml");
        ASSERT_TRUE(carl_end) << carl_end.error();
        carl.emplace(std::move(*carl_end));
        first = dial("bob");
        ASSERT_FALSE(first.empty());
        consultation = consult_carl(first);
        ASSERT_FALSE(consultation.empty());
    }
    // bob answers the dial with the microphone on his call, then is held while carl
    // answers the consultation; the consultation's id.
    std::string consult_carl(const std::string& bob) {
        // Waiting for the first frame makes sure the microphone really is on bob's call. Without
        // it the transfer could start before there is any audio to move.
        EXPECT_TRUE(vyn::test::eventually([&] { return microphone_frames_sent(bob) > 0; }))
            << "no sound reached bob's call";
        const auto started =
            harness.call("softphone_start_attended_transfer", Json{{"callId", bob}, {"target", "carl"}});
        EXPECT_TRUE(started) << started.error();
        return started && started->is_string() ? started->get<std::string>() : std::string();
    }
};

TEST_F(ConsultationAudio, AnAttendedTransferStartHoldsTheCallAndMovesItsMicrophoneToTheConsultation) {
    ASSERT_NO_FATAL_FAILURE(start_consultation("uas_attended_transferee.xml"));
    EXPECT_NE(consultation, first);
    EXPECT_EQ(call_entry(first).value_or(Json())["state"], "held");
    EXPECT_EQ(call_entry(consultation).value_or(Json())["state"], "active");
    // The pair maps the held call to its consultation, in that direction, and both calls count as
    // having audio although one microphone serves them.
    EXPECT_EQ(*lock_attended_pairs(*harness.state), (std::map<std::string, std::string>{{first, consultation}}));
    EXPECT_EQ(*lock_pending_audio_calls(*harness.state), (std::set<std::string>{first, consultation}));
    // The one microphone, now bound to carl's call: the tone reaches carl, not bob.
    EXPECT_EQ(host->live_streams("key-Mic").size(), 1u);
    // When the backend has no timing for the call, the default value has a different owner and the
    // check fails instead of reading an empty optional.
    EXPECT_EQ(audio->call_audio_timing(consultation).value_or(audio::CaptureTiming{}).owner, consultation);
    EXPECT_TRUE(only_sends_the_microphone(consultation, first));

    // bob is handed to carl; both calls end and their records with them.
    EXPECT_EQ(value_of(harness.call("softphone_complete_attended_transfer", Json{{"callId", first}})),
              Ordered(nullptr));
    (void)poll_until(
        [&] {
            return call_entry(first).value_or(Json())["state"] == "ended" &&
                   call_entry(consultation).value_or(Json())["state"] == "ended";
        },
        20s);
    // Both calls must have ended and both scenarios passed before the records are checked, so that
    // the emptiness below is the final state and not a moment during the handover.
    finish(*carl);
    finish(*bob);
    EXPECT_TRUE(lock_attended_pairs(*harness.state)->empty());
    EXPECT_TRUE(lock_pending_audio_calls(*harness.state)->empty());
    EXPECT_TRUE(host->live_streams("key-Mic").empty());
}

TEST_F(ConsultationAudio, TheSharedMicrophoneFailingDuringAConsultationComesBackToTheConsultation) {
    ASSERT_NO_FATAL_FAILURE(start_consultation("uas_hold_resume.xml"));
    ASSERT_TRUE(only_sends_the_microphone(consultation, first));

    // The device goes away under the stream the two calls share. The consultation opens
    // the microphone again and its session is sent the frames of the new stream, for
    // three seconds: longer than bob's starved session takes to ask for a restart of
    // its own, which must leave the consultation's microphone alone.
    const auto failed = host->live_streams("key-Mic").at(0);
    // The count is taken before the failure is injected, so the stream that replaces the failed
    // one is counted as new.
    const auto opened = host->streams().size();
    failed->fail({vyn::platform::StreamError::Kind::device_not_available, ""});
    ASSERT_TRUE(vyn::test::eventually([&] { return microphones_opened_since(opened) == 1; }, 5s));
    // 150 frames at one every 20 ms take three seconds, and bob's session must not send a single
    // microphone frame in that time.
    EXPECT_TRUE(only_sends_the_microphone(consultation, first, 150));
    // Still exactly one after the three seconds: a restart by bob's session would have shown up as
    // a second open microphone or as a change of owner.
    EXPECT_EQ(microphones_opened_since(opened), 1u);
    EXPECT_EQ(audio->call_audio_timing(consultation).value_or(audio::CaptureTiming{}).owner, consultation);

    // carl is let go: bob gets the microphone back once he is taken off hold.
    EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", consultation}})), Ordered(nullptr));
    // Hanging up the consultation removes the pair but leaves bob on hold, so the resume below is
    // a separate step.
    EXPECT_TRUE(lock_attended_pairs(*harness.state)->empty());
    finish(*carl);
    EXPECT_EQ(value_of(harness.call("softphone_resume", Json{{"callId", first}})), Ordered(nullptr));
    // The counter keeps the frames from before the hold, so a value above zero would prove
    // nothing. It has to grow by ten from the number read after the resume.
    const auto resumed = microphone_frames_sent(first);
    EXPECT_TRUE(vyn::test::eventually([&] { return microphone_frames_sent(first) >= resumed + 10; }));
    EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", first}})), Ordered(nullptr));
    finish(*bob);
}

// The lab probe's environment naming a TURN server on loopback.
class LabTurnProbe : public CommandsAgainstPeers {
  protected:
    // The port is passed as text because the tests also use a spelling that a number could not
    // carry, such as a leading plus sign.
    void name_server(std::string port) {
        env.set("TURN_HOST", "127.0.0.1");
        env.set("TURN_PORT", std::move(port));
        env.set("TURN_USER", "lab");
        env.set("TURN_PASSWORD", "lab-secret");
        env.set("TURN_REALM", "lab-realm");
    }
    // With `force_relay` set the live server is tried, as the tests below use it; without it the
    // probe is synthetic. The long limit leaves time for a server that does not answer.
    std::string probe(bool force_relay) {
        const auto probed = value_of(
            harness.call("softphone_ice_lab_gather", Json{{"localPort", 0}, {"forceRelay", force_relay}}, 60s));
        EXPECT_TRUE(probed.is_string()) << probed.dump();
        // The text "null" stands in for a missing reply because callers parse the result, and an
        // empty string would make the parser throw.
        return probed.is_string() ? probed.get<std::string>() : std::string("null");
    }
    std::optional<account::TurnConfig> installed() const { return harness.state->core->turn_config.copy(); }
    // A synthetic probe gathers with the installed configuration and leaves it in place.
    void expect_gatherings_use(const account::TurnConfig& config) {
        // The probe asks for no forced relay, yet the report must show the configuration's value.
        // This proves that the installed configuration decides, and not the argument.
        const auto report = Json::parse(probe(false));
        EXPECT_EQ(report["force_relay"], config.force_relay) << report;
        EXPECT_EQ(installed(), config);
    }
};

TEST_F(LabTurnProbe, ALiveProbeWithNoServerFallsBackToTheSyntheticProbeAndTheFixedLabServer) {
    const auto idle = value_of(harness.call("softphone_ice_path"));
    EXPECT_EQ(idle, Ordered(R"({"state":"idle","selected":null,"candidates":[],"force_relay":false,"gather_ms":0,)"
                            R"("note":"no gather yet"})"));
    // Nothing listens on the TURN port the environment names.
    const auto closed = vyn::test::free_port();
    ASSERT_TRUE(closed) << closed.error();
    name_server(std::to_string(*closed));
    const auto probed = probe(true);
    const auto fallback = Json::parse(probed);
    ASSERT_TRUE(fallback.is_object()) << probed;
    // Exactly two keys, the error of the live attempt and the synthetic report, so that the reply
    // shows why it fell back.
    ASSERT_EQ(fallback.size(), 2u) << probed;
    EXPECT_TRUE(fallback["liveError"].is_string()) << probed;
    EXPECT_NE(fallback["synthetic"].dump().find("203.0.113.10"), std::string::npos) << probed;
    // The synthetic report is now the last one.
    const auto path = value_of(harness.call("softphone_ice_path"));
    ASSERT_TRUE(path.is_string());
    EXPECT_EQ(Json::parse(path.get<std::string>()), fallback["synthetic"]);

    // The fixed lab server stays installed for the next gatherings, a dialled call's
    // among them: forced relay on the standard port, none of the environment's
    // server or credentials.
    const auto config = installed();
    // A fatal check, because the lines below dereference the configuration.
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->host.empty());
    EXPECT_NE(config->host, "127.0.0.1");
    EXPECT_EQ(config->port, 3478);
    EXPECT_TRUE(config->force_relay);
    EXPECT_EQ(config->realm, std::nullopt);
    EXPECT_EQ(config->nonce, std::nullopt);
    EXPECT_EQ(config->username, std::nullopt);
    EXPECT_EQ(config->password, std::nullopt);
    // The earlier probe may have used this configuration only once. Gathering again shows that it
    // is still used and still installed afterwards.
    expect_gatherings_use(*config);
}

TEST_F(LabTurnProbe, ALiveProbeAllocatesAtTheServerOfTheEnvironmentAndKeepsItInstalled) {
    auto coturn = vyn::test::Coturn::start({.realm = "lab-realm", .users = {{"lab", "lab-secret"}}});
    ASSERT_TRUE(coturn) << coturn.error();
    // Before any live probe, gatherings have no TURN server.
    EXPECT_EQ(Json::parse(probe(false))["force_relay"], false);
    // The synthetic probe just made must not install anything by itself.
    EXPECT_EQ(installed(), std::nullopt);

    // The port is written with a leading plus and must be read as the plain number: "+50000" means
    // 50000. The expected configuration below compares against coturn's own port.
    name_server("+" + std::to_string(coturn->port()));
    const auto probed = probe(true);
    const auto report = Json::parse(probed);
    EXPECT_EQ(report["note"], "live TURN allocate ok force_relay=true selected=relay") << probed;
    EXPECT_EQ(report["selected"]["typ"], "relayed") << probed;
    // A relay port inside coturn's range shows that the address was allocated by this server and
    // not made up by the report.
    const auto relay_port = report["selected"]["port"].get<std::uint16_t>();
    EXPECT_GE(relay_port, coturn->min_relay_port());
    EXPECT_LE(relay_port, coturn->max_relay_port());
    EXPECT_EQ(probed.find("lab-secret"), std::string::npos) << "the reply echoes the password";
    // The path command must repeat the last report character for character, not merely an equal
    // JSON value.
    EXPECT_EQ(value_of(harness.call("softphone_ice_path")), Ordered(probed));

    // The environment's server and credentials stay installed for the next gatherings.
    const account::TurnConfig expected{.host = "127.0.0.1",
                                       .port = coturn->port(),
                                       .realm = "lab-realm",
                                       .nonce = std::nullopt,
                                       .username = "lab",
                                       .password = "lab-secret",
                                       .force_relay = true};
    EXPECT_EQ(installed(), expected);
    expect_gatherings_use(expected);
}

TEST_F(CommandsAgainstPeers, ANetworkChangeIsLoggedInItsWordsAndAnsweredWithItsNotice) {
    // Before any account the engine has nothing to recover and no report to read.
    const auto idle = value_of(harness.call("softphone_network_change", Json{{"from", "wifi"}, {"to", "Wi-Fi"}}));
    // The notice repeats the caller's words as they came, here "wifi" and "Wi-Fi". The log checked
    // below is stricter: it keeps "wifi" but writes "Wi-Fi" as "other".
    EXPECT_EQ(idle, Ordered(R"({"title":"Network changed","body":"Network wifi → Wi-Fi; recovering…","callId":null,)"
                            R"("kind":"network_change","focusWindow":false})"));
    ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
    ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
    // A registered account registers again on the new network.
    const auto moved = value_of(harness.call("softphone_network_change", Json{{"from", "offline"}, {"to", "cellular"}}));
    // The text of this notice depends on how the recovery went, so only its kind is compared; the
    // outcome itself is read from the log.
    ASSERT_TRUE(moved.is_string());
    EXPECT_EQ(Json::parse(moved.get<std::string>())["kind"], "network_change");
    const std::string log = app_log_text();
    EXPECT_NE(log.find("INFO network change from=wifi to=other result=ok registration=Idle live_ua=false stale=true"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO network change from=offline to=cellular result=ok registration=Registered live_ua=true"),
              std::string::npos)
        << log;
}

TEST_F(CommandsAgainstPeers, AHangUpWhileTheDialWaitsForTheUpdateLockEndsItBeforeAnyInvite) {
    ASSERT_EQ(value_of(harness.call("softphone_configure", Json{{"provisionJson", provisioning()}})), Ordered(nullptr));
    ASSERT_EQ(value_of(harness.call("softphone_register")), Ordered(nullptr));
    auto bob = far_end("bob", "uas_rings_out.xml");
    ASSERT_TRUE(bob) << bob.error();
    // Declared outside the block because the reply can be collected only after the update lock has
    // been released.
    CommandHarness::Sent dial;
    {
        // An update installation holds the lock the dial takes first.
        auto update = update::lock_automatic_update(*harness.update);
        ASSERT_TRUE(update);
        dial = harness.send("softphone_dial", Json{{"target", "bob"}, {"pendingId", "pending-1"}});
        // The hang-up must not overtake the dial. The loop looks until the dial has entered itself
        // under its pending id, and gives up after ten seconds, which the assertion below then
        // reports.
        std::optional<DialTracker::Lookup> seen;
        const auto by = std::chrono::steady_clock::now() + 10s;
        while (!(seen = harness.state->dials.find("pending-1")) && std::chrono::steady_clock::now() < by) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(seen);
        // The hang-up replies while the update lock is still held, so it cannot depend on that
        // lock. When the block ends, the dial gets the lock, finds itself cancelled and replies
        // with the error expected below.
        EXPECT_EQ(value_of(harness.call("softphone_hangup", Json{{"callId", "pending-1"}})), Ordered(nullptr));
    }
    EXPECT_EQ(error_of(dial.wait()), "call cancelled");
    // The dial has replied, so nothing of it can reach the wire any more.
    bob->process().stop();
    // The log is read after sipp has been stopped, so no message can be added behind the check.
    const auto messages = vyn::test::read_text_file(bob->dir().file("messages.log"));
    EXPECT_EQ(messages.find("INVITE sip:"), std::string::npos) << messages;
}

}  // namespace
}  // namespace vyn::desktop::commands::test
