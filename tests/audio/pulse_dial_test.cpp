// Calls against sipp with the call audio on a private PulseAudio server: a dialled call
// runs on the microphone opened ahead of it, an incoming call opens none until it is
// answered, and while a dialled call rings its speaker plays the far end's early media,
// or the local tone once the far end has sent no RTP within the grace.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <cmath>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/engine_reports.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/media/g711.hpp"
#include "core/runtime/named_thread.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/audio/warm_up_thread.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/audio/pulse_recording.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;
using test::EngineAgainst;
using test::eventually;

struct LogLine {
    std::string thread;
    std::string level;
    std::string text;
};

// One private server (a speaker and a microphone that delivers 10 ms fragments), the
// backend on it, and every line the backend logs with the thread that logged it.
class PulseDial : public ::testing::Test {
  protected:
    void SetUp() override {
        auto server = test::PulseServer::start(test::PulseServer::speaker_and_fed_microphone());
        ASSERT_TRUE(server) << server.error();
        pulse.emplace(std::move(*server));
        host = std::make_shared<platform::PulseAudioHost>();
        microphone = platform::play_sine(*host, "mic_feed", 1000.0, 0.5);
        ASSERT_TRUE(microphone);
        NativeBackendSetup setup;
        setup.host = host;
        setup.selected_input = engine_selected_input(host);  // as the application sets it up
        setup.log = [lines = lines](std::string_view level, std::string_view text) {
            const std::lock_guard lock(lines->mutex);
            lines->all.push_back({std::string(runtime::current_thread_name()), std::string(level),
                                  std::string(text)});
        };
        backend = std::make_shared<NativeCallAudioBackend>(std::move(setup));
    }
    void TearDown() override {
        backend.reset();
        microphone.reset();
    }

    std::optional<LogLine> logged(std::string_view prefix) const {
        const std::lock_guard lock(lines->mutex);
        for (const auto& line : lines->all)
            if (line.text.starts_with(prefix)) return line;
        return std::nullopt;
    }
    // Capture streams the server has open: the microphones and our own recorders.
    std::size_t source_outputs() const {
        const auto listed = pulse->pactl("list short source-outputs");
        EXPECT_TRUE(listed) << listed.error();
        return listed ? static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n')) : 0;
    }

    struct Lines {
        std::mutex mutex;
        std::vector<LogLine> all;
    };
    std::optional<test::PulseServer> pulse;
    std::shared_ptr<platform::PulseAudioHost> host;
    std::unique_ptr<platform::HostStream> microphone;
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::shared_ptr<NativeCallAudioBackend> backend;
};

test::SippRun uas_run(std::uint16_t port) {
    test::SippRun run;
    run.builtin = "uas";
    run.local_port = port;
    run.timeout = 30s;
    return run;
}

TEST_F(PulseDial, ADialledCallRunsOnTheMicrophoneOpenedAheadOfItsInvite) {
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    auto uas = test::Sipp::start(uas_run(*port));
    ASSERT_TRUE(uas) << uas.error();
    EngineAgainst us(uas->port());

    backend->start_audio_warm_up(us.engine, false);
    ASSERT_TRUE(eventually([&] { return source_outputs() == 1; }));
    const auto before_invite = unix_now_ms();
    const auto dialled = runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, "service"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    ASSERT_EQ(backend->start_call_audio(us.engine, *dialled), std::nullopt);

    const auto endpoint = logged("audio endpoint call=" + *dialled);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->thread, kWarmUpThreadName);
    const auto timing = backend->call_audio_timing(*dialled);
    ASSERT_TRUE(timing && timing->device_open_epoch_ms);
    EXPECT_LE(*timing->device_open_epoch_ms, before_invite);
    EXPECT_EQ(source_outputs(), 1u);  // the warm microphone, not a second one

    ASSERT_TRUE(runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *dialled)));
    backend->stop_call_audio(*dialled);
    EXPECT_EQ(source_outputs(), 0u);
    auto result = uas->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
}

TEST_F(PulseDial, AnIncomingCallOpensNoMicrophoneUntilItIsAnswered) {
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    EngineAgainst us(*port);
    test::SippRun run;
    run.builtin = "uac";
    run.local_port = *port;
    run.target = fmt::format("127.0.0.1:{}", sip::current_transport(*us.client)->local_addr().port);
    run.service = "1001";
    run.timeout = 30s;
    auto uac = test::Sipp::start(run);
    ASSERT_TRUE(uac) << uac.error();

    const auto poll = [&] {
        (void)runtime::block_on(us.rt.executor(), engine::engine_poll_inbound(us.engine, 100ms));
    };
    std::optional<std::string> ringing;
    ASSERT_TRUE(eventually(
        [&] {
            poll();
            ringing = us.engine->calls.with([](const engine::CallTable& t) -> std::optional<std::string> {
                for (const auto& [id, entry] : t)
                    if (entry.direction == engine::CallDirection::inbound) return id;
                return std::nullopt;
            });
            return ringing.has_value();
        },
        20s));
    backend->start_audio_warm_up(us.engine, true);
    // The warm-up holds the capture target ready; the device itself stays closed.
    ASSERT_TRUE(eventually([&] { return backend->attach_call_capture(us.engine, *ringing, false); }));
    EXPECT_EQ(source_outputs(), 0u);

    const auto answered = runtime::block_on(us.rt.executor(), engine::engine_answer(us.engine, *ringing));
    ASSERT_TRUE(answered) << answered.error().text();
    backend->warm_up_open_microphone();
    ASSERT_EQ(backend->start_call_audio(us.engine, *ringing), std::nullopt);
    EXPECT_EQ(source_outputs(), 1u);

    // sipp hangs up on its own; keep reading until its BYE is answered.
    EXPECT_TRUE(eventually(
        [&] {
            poll();
            return us.engine->calls.with([&](const engine::CallTable& t) {
                const auto found = t.find(*ringing);
                return found == t.end() || found->second.state == engine::CallState::ended;
            });
        },
        20s));
    backend->stop_call_audio(*ringing);
    auto result = uac->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

// A far end that answers the INVITE with 183 and an offer whose media is the test's own
// socket, keeps ringing until the call is cancelled, then ends the INVITE with 487.
const std::string kEarlyMediaScenario = test::sipp::scenario(
    "early media until cancelled",
    R"xml(  <recv request="INVITE" crlf="true">
    <action><ereg regexp="CSeq: ([0-9]+)" search_in="msg" check_it="true" assign_to="all,seq"/></action>
  </recv>
)xml" + test::sipp::send_response({.status = "183 Session Progress",
                                .echo = test::sipp::Echo::opening_dialog,
                                .contact = test::sipp::kContact,
                                .sdp = test::sipp::pcmu_sdp(
                                    {.origin = "- 1 1", .address = "127.0.0.1", .port = "[far_media_port]"})}) +
        test::sipp::takes_cancel("CSeq: [$seq] INVITE") + "  <Reference variables=\"all\"/>\n");

// PCMU packets of a 700 Hz tone, 20 ms apart, to wherever the session's probe came from,
// until the caller stops it.
void send_early_media(asio::ip::udp::socket& far, const asio::ip::udp::endpoint& to, std::stop_token stop) {
    std::array<std::uint8_t, 12 + 160> packet{};
    packet[0] = 0x80;
    packet[11] = 9;  // SSRC
    std::uint64_t position = 0;
    for (std::uint16_t seq = 1; !stop.stop_requested(); ++seq) {
        packet[2] = static_cast<std::uint8_t>(seq >> 8);
        packet[3] = static_cast<std::uint8_t>(seq);
        const auto stamp = static_cast<std::uint32_t>(seq) * 160u;
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(stamp >> (24 - 8 * i));
        for (std::size_t i = 0; i < 160; ++i, ++position) {
            const double x = 0.4 * std::sin(2 * std::numbers::pi * 700.0 * static_cast<double>(position) / 8000.0);
            packet[12 + i] = media::mulaw_encode(static_cast<std::int16_t>(x * 32767));
        }
        asio::error_code ignored;
        far.send_to(asio::buffer(packet), to, 0, ignored);
        std::this_thread::sleep_for(20ms);
    }
}

// The speaker's monitor from the 183 on: silence for the 600 ms grace, then 425 Hz. The
// probe leaves as the 183 is taken in, so its arrival marks the 183; the monitor hears
// what is played a little late (the server's latency), which only lengthens the silence.
void expect_silence_then_tone(const platform::TimedRecording& monitor,
                              std::chrono::steady_clock::time_point probe_seen) {
    constexpr std::size_t window = 320;  // 20 ms
    std::optional<std::size_t> onset;
    std::vector<float> samples;
    ASSERT_TRUE(eventually(
        [&] {
            samples = monitor.samples();
            for (std::size_t at = 0; !onset && at + window <= samples.size(); at += window) {
                const auto part = std::span<const float>(samples).subspan(at, window);
                double energy = 0;
                for (const float v : part) energy += static_cast<double>(v) * v;
                if (std::sqrt(energy / window) > 0.02) onset = at;
            }
            return onset.has_value();
        },
        10s));
    const auto tone_at = monitor.arrival(*onset);
    ASSERT_TRUE(tone_at);
    const auto first = monitor.arrival(0);
    ASSERT_TRUE(first && *first < probe_seen) << "the recording does not cover the 183";
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(*tone_at - probe_seen);
    EXPECT_GE(silence, 580ms) << "the local tone came before the grace was over";
    EXPECT_LE(silence, 1500ms);

    // What starts there is the ringback tone.
    ASSERT_TRUE(eventually([&] { return monitor.samples().size() >= *onset + 4000; }, 10s));
    samples = monitor.samples();
    EXPECT_GT(media::testing::tone_dominance(std::span<const float>(samples).subspan(*onset + 800, 3200), 425.0, 16000),
              20.0);
    ::testing::Test::RecordProperty("silence_before_tone_ms", static_cast<int>(silence.count()));
}

TEST_F(PulseDial, RingingPlaysTheFarEndsEarlyMediaOrTheLocalToneWhenItSendsNone) {
    for (const bool sends_rtp : {true, false}) {
        SCOPED_TRACE(sends_rtp ? "with RTP" : "without RTP");
        asio::io_context io;
        asio::ip::udp::socket far(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        auto port = test::free_port();
        ASSERT_TRUE(port) << port.error();
        test::SippRun run;
        run.scenario_xml = std::string(kEarlyMediaScenario);
        run.local_port = *port;
        run.timeout = 30s;
        run.keys = {{"far_media_port", std::to_string(far.local_endpoint().port())}};
        auto uas = test::Sipp::start(run);
        ASSERT_TRUE(uas) << uas.error();
        EngineAgainst us(uas->port());

        // Without RTP the speaker's monitor is recorded from before the dial: the local
        // tone must come only after the grace, never at the 183.
        // An idle null sink renders in 2 s blocks and takes a lower latency only at the end
        // of the block it is in: the monitor's data flows before the dial starts.
        std::optional<platform::TimedRecording> monitor;
        if (!sends_rtp) {
            monitor.emplace(*host, "spk.monitor");
            ASSERT_TRUE(eventually([&] { return monitor->samples().size() >= 1600; }, 10s));
        }
        backend->start_ring_watch(us.engine);
        std::optional<std::expected<std::string, engine::EngineError>> dialled;
        std::jthread dialer([&] {
            dialled = runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, "service"));
        });
        // The session's one probe on the 183 tells where our media listens.
        asio::ip::udp::endpoint ours;
        ASSERT_TRUE(eventually([&] { return far.available() > 0; }, 20s, 1ms));
        const auto probe_seen = std::chrono::steady_clock::now();
        std::array<std::uint8_t, 64> probe{};
        far.receive_from(asio::buffer(probe), ours);
        const auto id = engine::client_current_call_id(*us.engine);
        ASSERT_TRUE(id);

        if (sends_rtp) {
            std::jthread sender([&](std::stop_token stop) { send_early_media(far, ours, stop); });
            ASSERT_TRUE(eventually([&] { return logged("early media RTP arrived for " + *id).has_value(); }, 20s));
            EXPECT_EQ(logged("early media RTP arrived for " + *id)->text,
                      "early media RTP arrived for " + *id + "; the far end owns the ringback");
            const auto heard = platform::record(*host, "spk.monitor", 16000);
            const std::vector<float> samples(heard.begin(), heard.end());
            int tone = 0;
            for (std::size_t at = 0; at + 4000 <= samples.size(); at += 4000)
                if (media::testing::tone_dominance(std::span(samples).subspan(at, 4000), 700.0, 16000) > 20.0) ++tone;
            EXPECT_GE(tone, 2) << "of 4 quarter seconds on our speaker's monitor";
            const auto evidence = backend->ringback_evidence(*id);
            ASSERT_TRUE(evidence);
            EXPECT_TRUE(evidence->starts_with("mode=EarlyMedia ")) << *evidence;
        } else {
            const std::string warning = "early media for " + *id + " sent no RTP within 600ms; playing the local ringback (packets sent: ";
            ASSERT_TRUE(eventually([&] { return logged(warning).has_value(); }, 20s));
            EXPECT_EQ(logged(warning)->level, "WARN");
            EXPECT_FALSE(logged("early media RTP arrived for " + *id));
            // The tone reaches the speaker: its callback counts what it played.
            EXPECT_TRUE(eventually([&] {
                const auto evidence = backend->ringback_evidence(*id);
                return evidence && evidence->starts_with("mode=Tone ") &&
                       evidence->find("tone_peak=0.1250") != std::string::npos;
            })) << backend->ringback_evidence(*id).value_or("no evidence");
            expect_silence_then_tone(*monitor, probe_seen);
        }

        ASSERT_TRUE(runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *id)));
        dialer.join();
        backend->stop_call_audio(*id);
        // The 487 may come after the dial has stopped reading: the host's inbound reading
        // acknowledges it, as here.
        EXPECT_TRUE(eventually(
            [&] {
                (void)runtime::block_on(us.rt.executor(), engine::engine_poll_inbound(us.engine, 100ms));
                return !uas->process().running();
            },
            20s));
        auto result = uas->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
    }
}

}  // namespace
}  // namespace vyn::audio
