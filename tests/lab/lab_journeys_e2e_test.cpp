// Each journey end to end on 127.0.0.1: the lab host against kamailio and a far end
// (baresip or sipp), with the fake audio host. Receipts are read after the exit.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/lab/journeys/lab_plans.hpp"
#include "desktop/lab/journeys/lab_receipts.hpp"
#include "tests/lab/lab_host_run.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/private_network.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/wav_file.hpp"

namespace vyn::desktop::lab {
namespace {

using namespace std::chrono_literals;

// baresip's recording of what it decoded (sndfile names it dump-…-dec.wav).
std::expected<test::WavAudio, std::string> received_recording(const std::string& folder) {
    // Takes the first file with this ending. Directory order is unspecified, so the folder should
    // hold the recordings of one call only.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with("-dec.wav")) return test::read_wav_file(entry.path());
    }
    return std::unexpected("no decoded recording in " + folder);
}

// Quarter-second windows in which `hz` stands well above the rest of the voice band and
// above silence.
int tone_windows(const test::WavAudio& audio, double hz) {
    // At 8000 Hz a window is 2000 samples. Windows follow each other without overlap, and a
    // shorter rest at the end is ignored.
    const auto window = static_cast<std::size_t>(audio.sample_rate / 4);
    const std::span<const float> samples(audio.samples);
    int found = 0;
    // The test for a window above 0 matters for a sample rate under 4, where the step would be 0
    // and the loop would never end.
    for (std::size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
        const auto part = samples.subspan(at, window);
        double energy = 0;
        for (const float x : part) energy += static_cast<double>(x) * x;
        // The first condition is the window's RMS level, which drops silence before the tone is
        // looked at. The second wants the tone's dominance above 20, so loud speech or noise does
        // not count.
        if (std::sqrt(energy / static_cast<double>(window)) > 0.01 &&
            media::testing::tone_dominance(part, hz, audio.sample_rate) > 20.0)
            ++found;
    }
    return found;
}

// A private PulseAudio server whose only microphone is a 1 kHz sine source, playing into
// a null sink.
std::expected<test::PulseServer, std::string> sine_microphone_pulse() {
    auto pulse = test::PulseServer::start({});
    if (!pulse) return pulse;
    // The order matters: the two modules create the sink and the source that the last two commands
    // make the defaults.
    for (const char* command : {"load-module module-null-sink sink_name=spk rate=48000",
                                "load-module module-sine-source source_name=sine frequency=1000 rate=48000",
                                "set-default-sink spk", "set-default-source sine"}) {
        // The first command that fails ends the set-up, and its error goes to the caller in place
        // of the server.
        if (auto done = pulse->pactl(command); !done) return std::unexpected(done.error());
    }
    return pulse;
}

// The number after "<name>=" in a "key=value key=value" summary; none when absent.
std::optional<std::uint64_t> summary_count(const std::string& summary, const std::string& name) {
    // The leading space keeps a name from matching the tail of a longer key. It also means that
    // the very first key of a summary is not found.
    const auto at = summary.find(" " + name + "=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the space, the name and the equals sign: for tone_samples that is 12 + 2 = 14
    // characters. Reading stops at the first character that is not a digit, and a value without
    // digits gives 0, not an empty result.
    return std::strtoull(summary.c_str() + at + name.size() + 2, nullptr, 10);
}

// Each test gets its own proxy and its own host folder, while the network namespace is shared by
// the whole suite. The helpers return errors as values, so that the test itself can stop with an
// ASSERT.
class LabJourneys : public ::testing::Test {
  protected:
    // The host and its peers share a network namespace with loopback only: the host's
    // media address falls back to 127.0.0.1, where baresip's media comes from.
    static void SetUpTestSuite() {
        // Done before any server or peer is started, because child processes inherit the namespace
        // of the process that starts them.
        auto entered = test::enter_private_network();
        ASSERT_TRUE(entered) << entered.error();
    }

    void SetUp() override {
        // The passwords have to agree with the other places that use them: alice's is the default
        // of alice_provisioning, bob's is given again to baresip and sipp.
        auto started = test::Kamailio::start(
            {.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}}, .tls = false, .proxy = true});
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
        // Written only now because the document needs the port, which is known once the proxy has
        // started.
        provision = host.write("provision.json", alice_provisioning(kamailio->sip_port()));
    }

    std::string registrar() const { return fmt::format("127.0.0.1:{}", kamailio->sip_port()); }

    // baresip registered as bob, answering at once; `extra_config` adds config lines (a
    // recorder).
    std::expected<test::Baresip, std::string> baresip_bob(std::vector<std::string> extra_config = {}) {
        auto bob = test::Baresip::start({.user = "bob",
                                         .registrar = registrar(),
                                         .password = "bob-secret",
                                         .extra_config = std::move(extra_config)});
        if (!bob) return bob;
        // Waits for the registration to succeed before bob is handed out. A call placed earlier
        // could reach the proxy while it has no contact for bob.
        if (auto registered = bob->wait_event("REGISTER_OK", 10s); !registered) return std::unexpected(registered.error());
        return bob;
    }

    // A sipp far end registered as bob, running the scenario (a path in the source tree;
    // as a caller of `callee` when one is given). Its Contact names bob at the proxy.
    std::expected<test::Sipp, std::string> sipp_bob(const std::string& scenario, const std::string& callee = {}) {
        // One port serves both sipp runs. The first registers it as bob's contact, and the second
        // has to listen there for calls to arrive.
        const auto port = test::free_port();
        if (!port) return std::unexpected(port.error());
        // Runs to its end before the real scenario starts, so the port is free again and bob can
        // be reached by then.
        auto registered = test::run_sipp(test::SippRun{
            .scenario_file = test::source_file("tests/harness/register.xml"),
            .target = registrar(),
            .local_port = *port,
            .keys = {{"user", "bob"}, {"contact", fmt::format("sip:bob@127.0.0.1:{}", *port)}},
            .extra_args = {"-au", "bob", "-ap", "bob-secret"},
        });
        if (!registered) return std::unexpected(registered.error());
        // Two kinds of failure are kept apart: above, sipp could not be run at all, and here it
        // ran but the registration scenario did not succeed.
        if (!registered->ok()) return std::unexpected(registered->summary());
        // The -rtp_echo option makes sipp send received RTP back, so the host gets media without a
        // real audio source at the far end.
        test::SippRun run{
            .scenario_file = test::source_file(scenario),
            .timeout = 60s,
            .local_port = *port,
            .keys = {{"user", "bob"}},
            .extra_args = {"-rtp_echo"},
        };
        // Without a callee the scenario waits for a call and needs no target. With one, sipp calls
        // through the proxy and the scenario reads the name from the callee key.
        if (!callee.empty()) {
            run.target = registrar();
            run.keys.emplace_back("callee", callee);
        }
        // Returned while still running. The test waits for it later to learn whether the scenario
        // was completed.
        return test::Sipp::start(std::move(run));
    }

    // A measured run keeps its receipts: VYN_LAB_KEEP_RECEIPTS names the folder they are
    // copied to (bench/README records the figures).
    void keep_receipt(const std::string& receipt_path) const {
        const char* folder = std::getenv("VYN_LAB_KEEP_RECEIPTS");
        if (!folder) return;
        // The test name and the process id make up the file name, so receipts of different tests
        // and of repeated runs stay apart in one folder.
        const auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                          std::to_string(::getpid()) + ".json";
        std::error_code ec;
        // The error code form does not throw and its result is not looked at, so a receipt that
        // cannot be copied does not fail the test.
        std::filesystem::copy_file(receipt_path, std::filesystem::path(folder) / name, ec);
    }

    // Optional because the proxy is started in SetUp, where a failure can be reported, and not
    // during construction.
    std::optional<test::Kamailio> kamailio;
    LabHostRun host{"lab-e2e"};
    std::string provision;
};

TEST_F(LabJourneys, OutboundCallCarriesMediaBothWaysAndIsHungUp) {
    auto bob = baresip_bob();
    ASSERT_TRUE(bob) << bob.error();
    // The times are milliseconds: up to 20 s for the answer, then 2 s of talk. Both paths lie in
    // the test's own folder, so the receipt can be read back after the exit.
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"bob","talkMs":2000,"ringTimeoutMs":20000}})",
                                 provision, host.path("outbound.json")));
    const auto result = host.run({"--lab-outbound=" + plan});
    // Stops here on a failed journey and prints its log, before any receipt is read.
    ASSERT_EQ(result.exit_code, 0) << result.log;
    // Copied before the checks below, so the figures are kept even when one of them fails.
    keep_receipt(host.path("outbound.json"));
    const auto receipt = json::read<LabOutboundReceipt>(*read_utf8_file(host.path("outbound.json")));
    ASSERT_TRUE(receipt) << receipt.error().message();
    EXPECT_TRUE(receipt->answered);
    EXPECT_TRUE(receipt->overall);
    EXPECT_EQ(receipt->error, std::nullopt);
    EXPECT_EQ(receipt->target, "bob");
    EXPECT_FALSE(receipt->call_id.empty());
    // A UTC text such as 2026-03-01T00:00:10Z has 20 characters: ten for the date, eight for the
    // time, and the T and the Z.
    EXPECT_EQ(receipt->dial_utc.size(), 20u);
    ASSERT_TRUE(receipt->answer_utc);
    ASSERT_TRUE(receipt->media);
    // Packets are counted in both directions, since a call can be answered and still carry sound
    // one way only.
    EXPECT_GT((*receipt->media)["packets_sent"].get<std::uint64_t>(), 0u);
    EXPECT_GT((*receipt->media)["packets_received"].get<std::uint64_t>(), 0u);
    ASSERT_TRUE(receipt->capture);
    EXPECT_GT((*receipt->capture)["frames_pushed"].get<std::uint64_t>(), 0u);
    // Progress lines in their order.
    std::size_t last = 0;
    // Each text has to be found at or after the one before it. The id and the times come from the
    // receipt, so log and receipt are also held against each other. Of the milestones line only
    // the start is compared.
    for (const auto& line : {fmt::format("lab-outbound: registered, dialing bob\n"),
                             fmt::format("lab-outbound: call {} dialed at {}\n", receipt->call_id, receipt->dial_utc),
                             fmt::format("lab-outbound: answered at {}\n", *receipt->answer_utc),
                             std::string("lab-outbound: milestones "),
                             fmt::format("lab-outbound: wrote {}\n", host.path("outbound.json"))}) {
        const auto at = LabHostRun::position(result.log, line);
        EXPECT_GE(at, last) << line;
        last = at;
    }
    // baresip answered, and our BYE ended the call there.
    EXPECT_TRUE(bob->wait_event("CALL_ESTABLISHED", 15s));
    EXPECT_TRUE(bob->wait_event("CALL_CLOSED", 15s));
}

// The same call on a private PulseAudio server whose only microphone is a 1 kHz sine
// source; baresip records what it decodes.
TEST_F(LabJourneys, OutboundCallOnPulseAudioCapturesTheMicrophone) {
    auto pulse = sine_microphone_pulse();
    ASSERT_TRUE(pulse) << pulse.error();
    const auto recordings = host.path("recordings");
    std::filesystem::create_directories(recordings);
    // These are baresip configuration lines, with tabs between name and value: the first loads the
    // module that records audio, the second names the folder it writes to. The folder is created
    // beforehand.
    auto bob = baresip_bob({"module\t\t\tsndfile.so", "snd_path\t\t" + recordings});
    ASSERT_TRUE(bob) << bob.error();
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"bob","talkMs":3000,"ringTimeoutMs":20000}})",
                                 provision, host.path("outbound.json")));
    // Selects the PulseAudio backend for the host in place of the fake one. PULSE_SERVER leads its
    // client library to the private server, so the machine's own sound set-up is not used.
    const auto result = host.run({"--lab-outbound=" + plan},
                                 {{"SOFTPHONE_AUDIO_HOST", "pulse"}, {"PULSE_SERVER", pulse->server()}});
    ASSERT_EQ(result.exit_code, 0) << result.log;
    keep_receipt(host.path("outbound.json"));
    const auto receipt = *json::read<LabOutboundReceipt>(*read_utf8_file(host.path("outbound.json")));
    EXPECT_TRUE(receipt.overall);
    ASSERT_TRUE(receipt.capture);
    // Shows that captured frames went into the call. What they contained is checked further down,
    // from the far end's recording.
    EXPECT_GT((*receipt.capture)["frames_pushed"].get<std::uint64_t>(), 0u);
    ASSERT_TRUE(receipt.media);
    EXPECT_GT((*receipt.media)["packets_received"].get<std::uint64_t>(), 0u);
    // The recorder closes its files when the call ends.
    ASSERT_TRUE(bob->wait_event("CALL_CLOSED", 15s));
    const auto heard = received_recording(recordings);
    ASSERT_TRUE(heard) << heard.error();
    // Four windows are one second of clear tone, out of three seconds of talk. That leaves room
    // for the start and end of the call.
    EXPECT_GE(tone_windows(*heard, 1000.0), 4) << "of " << heard->samples.size() << " samples at "
                                               << heard->sample_rate << " Hz";
}

// A far end that rings 2 s without early media: the call's own ringback tone plays until
// the answer, and the receipt carries its summary.
TEST_F(LabJourneys, OutboundCallThatRingsFirstPlaysTheRingback) {
    // No callee is given, so sipp registers as bob and then waits for the host's call.
    auto bob = sipp_bob("tests/lab/scenarios/uas_rings_then_answers.xml");
    ASSERT_TRUE(bob) << bob.error();
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"bob","talkMs":1000,"ringTimeoutMs":20000}})",
                                 provision, host.path("outbound.json")));
    const auto result = host.run({"--lab-outbound=" + plan});
    ASSERT_EQ(result.exit_code, 0) << result.log;
    keep_receipt(host.path("outbound.json"));
    const auto receipt = *json::read<LabOutboundReceipt>(*read_utf8_file(host.path("outbound.json")));
    EXPECT_TRUE(receipt.answered);
    // The log is printed when the summary is missing, because the member is optional and the next
    // lines read through it.
    ASSERT_TRUE(receipt.ringback) << result.log;
    EXPECT_TRUE(receipt.ringback->starts_with("mode=")) << *receipt.ringback;
    // An absent count is treated as 0, so a missing key fails the check in the same way as a tone
    // that was never played.
    EXPECT_GT(summary_count(*receipt.ringback, "tone_samples").value_or(0), 0u) << *receipt.ringback;
    auto far = bob->wait();
    ASSERT_TRUE(far) << far.error();
    // The host's receipt shows one side only. This asks whether sipp got through its scenario as
    // well.
    EXPECT_TRUE(far->ok()) << far->summary();
}

TEST_F(LabJourneys, OutboundCallRefusedBusyFailsWithTheDialsText) {
    auto bob = sipp_bob("tests/lab/scenarios/uas_busy.xml");
    ASSERT_TRUE(bob) << bob.error();
    // Leaves out talkMs and ringTimeoutMs, which a plan may do. The refusal comes long before
    // either would matter.
    const auto plan = host.write("plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"bob"}})",
                                                          provision, host.path("outbound.json")));
    const auto result = host.run({"--lab-outbound=" + plan});
    EXPECT_EQ(result.exit_code, 1);
    const auto receipt = *json::read<LabOutboundReceipt>(*read_utf8_file(host.path("outbound.json")));
    ASSERT_TRUE(receipt.error);
    EXPECT_FALSE(receipt.answered);
    // A refused dial yields no call id, so the field stays empty, unlike in a journey that fails
    // later on.
    EXPECT_EQ(receipt.call_id, "");
    // The log line has to carry the receipt's error word for word.
    LabHostRun::position(result.log, fmt::format("lab-outbound: failed: {}\n", *receipt.error));
    // 486 is the SIP status for a busy callee. Finding it in the text shows that the far end's
    // answer got through and was not replaced by a general message.
    EXPECT_NE(receipt.error->find("486"), std::string::npos) << *receipt.error;
    auto far = bob->wait();
    ASSERT_TRUE(far) << far.error();
    EXPECT_TRUE(far->ok()) << far->summary();
}

// The answer wait starts only after the dial has returned; with no time for it the
// journey fails right after the "dialed at" line and leaves the call up.
TEST_F(LabJourneys, OutboundRingTimeoutZeroFailsAfterTheDial) {
    auto bob = sipp_bob("tests/integration/sipp/calls/uas_answer.xml");
    ASSERT_TRUE(bob) << bob.error();
    // The far end would answer, but a ring timeout of 0 leaves no time to see it. So the failure
    // comes from the limit and not from bob.
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","target":"bob","ringTimeoutMs":0}})",
                                 provision, host.path("outbound.json")));
    const auto result = host.run({"--lab-outbound=" + plan});
    EXPECT_EQ(result.exit_code, 1);
    const auto receipt = *json::read<LabOutboundReceipt>(*read_utf8_file(host.path("outbound.json")));
    // The id and the dial time are filled in although the journey failed, since the dial had
    // already returned. Only the fields that belong to the answer stay empty.
    EXPECT_FALSE(receipt.call_id.empty());
    EXPECT_EQ(receipt.dial_utc.size(), 20u);
    EXPECT_FALSE(receipt.answered);
    EXPECT_EQ(receipt.answer_utc, std::nullopt);
    EXPECT_FALSE(receipt.overall);
    EXPECT_EQ(receipt.error, "the far end did not answer within the timeout");
    const auto dialed = LabHostRun::position(
        result.log, fmt::format("lab-outbound: call {} dialed at {}\n", receipt.call_id, receipt.dial_utc));
    const auto failed =
        LabHostRun::position(result.log, "lab-outbound: failed: the far end did not answer within the timeout\n");
    // Proves the order: the journey reported the dial before it gave up on the answer. Bob's own
    // result is not asked for, as the call is left up.
    EXPECT_LT(dialed, failed);
}

TEST_F(LabJourneys, InboundCallFromBaresipIsAnsweredAndMeasured) {
    auto bob = baresip_bob();
    ASSERT_TRUE(bob) << bob.error();
    const auto receipt_path = host.path("inbound.json");
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","ringMs":500,"talkMs":2500,"ringTimeoutMs":20000}})",
                                 provision, receipt_path));
    // Started without waiting for its end, because bob has to dial while the host is running.
    auto process = host.start({"--lab-inbound=" + plan});
    ASSERT_TRUE(process) << process.error();
    // Alice can be called only after her registration. Dialing before this line appears could fail
    // at the proxy for want of a contact.
    ASSERT_TRUE(process->wait_for_log("lab-inbound: registered, waiting for the inbound ring", 30s));
    ASSERT_TRUE(bob->command("dial", fmt::format("sip:alice@{}", registrar())));
    // From here the journey goes on by itself: it rings, answers, talks and hangs up, and then the
    // process ends.
    const auto result = LabHostRun::finish(*process);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    keep_receipt(receipt_path);
    const auto receipt = json::read<LabInboundReceipt>(*read_utf8_file(receipt_path));
    ASSERT_TRUE(receipt) << receipt.error().message();
    EXPECT_FALSE(receipt->call_id.empty());
    EXPECT_EQ(receipt->ring_utc.size(), 20u);
    EXPECT_TRUE(receipt->answered);
    EXPECT_TRUE(receipt->overall);
    // The plan asks for 500 ms of ringing, so the answer must be at least that much later than the
    // ring.
    EXPECT_GE(receipt->answer_epoch_ms - receipt->ring_epoch_ms, 500u);
    ASSERT_TRUE(receipt->media);
    EXPECT_GT((*receipt->media)["packets_sent"].get<std::uint64_t>(), 0u);
    ASSERT_TRUE(receipt->capture);
    EXPECT_GT((*receipt->capture)["frames_pushed"].get<std::uint64_t>(), 0u);
    // The journey leaves this second file in the folder next to its receipt.
    EXPECT_TRUE(std::filesystem::exists(host.path("inbound-5015-verbose-log.json")));
    LabHostRun::position(result.log, fmt::format("lab-inbound: the call {} rings at {}\n", receipt->call_id,
                                                 receipt->ring_utc));
    LabHostRun::position(result.log, "lab-inbound: verbose logging is true\n");
    // baresip saw the call set up, and our BYE ended it there.
    EXPECT_TRUE(bob->wait_event("CALL_ESTABLISHED", 15s));
    EXPECT_TRUE(bob->wait_event("CALL_CLOSED", 15s));
}

// The inbound journey on PulseAudio: the answered call sends the sine microphone, which
// baresip records.
TEST_F(LabJourneys, InboundCallOnPulseAudioSendsTheMicrophone) {
    auto pulse = sine_microphone_pulse();
    ASSERT_TRUE(pulse) << pulse.error();
    const auto recordings = host.path("recordings");
    std::filesystem::create_directories(recordings);
    // Recording is switched on at the far end, because what counts is the sound that arrives there
    // and not what the host says it has sent.
    auto bob = baresip_bob({"module\t\t\tsndfile.so", "snd_path\t\t" + recordings});
    ASSERT_TRUE(bob) << bob.error();
    const auto receipt_path = host.path("inbound.json");
    const auto plan = host.write(
        "plan.json", fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","ringMs":500,"talkMs":3000,"ringTimeoutMs":20000}})",
                                 provision, receipt_path));
    // The same two variables as in the outbound case. Here they go through start, since the host
    // must already be running when bob dials.
    auto process = host.start({"--lab-inbound=" + plan}, {{"SOFTPHONE_AUDIO_HOST", "pulse"}, {"PULSE_SERVER", pulse->server()}});
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(process->wait_for_log("lab-inbound: registered, waiting for the inbound ring", 30s));
    ASSERT_TRUE(bob->command("dial", fmt::format("sip:alice@{}", registrar())));
    const auto result = LabHostRun::finish(*process);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    keep_receipt(receipt_path);
    const auto receipt = *json::read<LabInboundReceipt>(*read_utf8_file(receipt_path));
    EXPECT_TRUE(receipt.answered);
    ASSERT_TRUE(receipt.media);
    EXPECT_GT((*receipt.media)["packets_sent"].get<std::uint64_t>(), 0u);
    ASSERT_TRUE(receipt.capture);
    EXPECT_GT((*receipt.capture)["frames_pushed"].get<std::uint64_t>(), 0u);
    // An ASSERT, because the recording is complete only after the call has closed and the tone
    // count below reads the whole file.
    ASSERT_TRUE(bob->wait_event("CALL_CLOSED", 15s));
    const auto heard = received_recording(recordings);
    ASSERT_TRUE(heard) << heard.error();
    // The same measure as for the outbound call: at least one second of the 1 kHz tone in bob's
    // decoded audio.
    EXPECT_GE(tone_windows(*heard, 1000.0), 4) << "of " << heard->samples.size() << " samples at "
                                               << heard->sample_rate << " Hz";
}

TEST_F(LabJourneys, AppJourneyAnswersHoldsResumesAndTransfers) {
    const auto receipt_path = host.path("app.json");
    // minPacketsEachWay sets the pass mark for the RTP check at ten packets in each direction, and
    // the same figure is used again in the checks below. transferTarget is the name the call is
    // handed to at the end.
    const auto plan = host.write(
        "plan.json",
        fmt::format(R"({{"provisionPath":"{}","receiptPath":"{}","toastWaitMs":300,"talkMs":6000,"minPacketsEachWay":10,)"
                    R"("transferTarget":"carol","ringTimeoutMs":20000}})",
                    provision, receipt_path));
    auto process = host.start({"--lab-journey=" + plan});
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(process->wait_for_log("lab-journey: registered, waiting for inbound ring", 30s));
    // Here sipp is the caller. It is started after alice has registered, then registers bob itself
    // and calls her through the proxy.
    auto caller = sipp_bob("tests/lab/scenarios/uac_app_journey.xml", "alice");
    ASSERT_TRUE(caller) << caller.error();
    const auto result = LabHostRun::finish(*process);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    const auto receipt = json::read<LabReceipt>(*read_utf8_file(receipt_path));
    ASSERT_TRUE(receipt) << receipt.error().message();
    EXPECT_TRUE(receipt->incoming_ring_observed);
    EXPECT_TRUE(receipt->answered);
    EXPECT_TRUE(receipt->rtp.pass);
    // Checked against the plan's minimum of 10 as well as through the pass flag, so a wrong
    // verdict in the receipt would show up.
    EXPECT_GE(receipt->rtp.caller_packets_sent, 10u);
    EXPECT_GE(receipt->rtp.caller_packets_received, 10u);
    // The flag and the text are compared together, so both the result and its wording in the
    // receipt are fixed.
    EXPECT_EQ(receipt->hold, (LabCheck{true, "hold then resume"}));
    // The text takes its name from the plan's transferTarget. The proxy is set up with accounts
    // for alice and bob only, so the check does not rest on carol taking the call.
    EXPECT_EQ(receipt->transfer, (LabCheck{true, "blind transfer to carol"}));
    EXPECT_TRUE(receipt->overall);
    EXPECT_EQ(receipt->error, std::nullopt);
    auto far = caller->wait();
    ASSERT_TRUE(far) << far.error();
    // The scenario has to be completed at the caller's end too, which the host's receipt alone
    // cannot show.
    EXPECT_TRUE(far->ok()) << far->summary();
}

}  // namespace
}  // namespace vyn::desktop::lab
