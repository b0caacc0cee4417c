// Real calls with sound: the engine registered at kamailio, its call audio on a private
// PulseAudio server whose microphone is a 1 kHz sine source, and baresip as the far end,
// sending 440 Hz and recording what it decodes. Both directions, PCMU and Opus.
//
// The sine source module's latency is fixed at two seconds: every two seconds it hands
// over two seconds of samples at once. The capture takes them from the stream at the
// call's pace, so baresip hears our microphone's 1 kHz throughout, as it does from a
// microphone fed in bursts through a pipe.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/media/stats/media_stats_json.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/capture_timing.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/audio/pulse_recording.hpp"
#include "tests/calls/integration/proxy_fixture.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_file.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;

struct CodecCase {
    std::string name;
    std::string ours;    // the provisioning's spelling
    std::string module;  // baresip's codec module
};

std::ostream& operator<<(std::ostream& out, const CodecCase& c) { return out << c.name; }

// Quarter-second windows in which `hz` stands well above the rest of the voice band and
// above silence.
int tone_windows(std::span<const float> samples, int rate, double hz) {
    const auto window = static_cast<std::size_t>(rate / 4);
    int found = 0;
    for (std::size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
        const auto part = samples.subspan(at, window);
        double energy = 0;
        for (const float x : part) energy += static_cast<double>(x) * x;
        if (std::sqrt(energy / static_cast<double>(window)) > 0.01 &&
            media::testing::tone_dominance(part, hz, rate) > 20.0)
            ++found;
    }
    return found;
}

// Where each separate stretch of `hz` at least one 20 ms frame long begins (in samples): runs
// of 20 ms windows, taken every 10 ms, in which `hz` stands well above the rest of the voice
// band and above silence.
std::vector<std::size_t> tone_starts(std::span<const float> samples, int rate, double hz) {
    const auto step = static_cast<std::size_t>(rate / 100);
    std::vector<std::size_t> starts;
    bool in_tone = false;
    for (std::size_t at = 0; step > 0 && at + 2 * step <= samples.size(); at += step) {
        const auto part = samples.subspan(at, 2 * step);
        double energy = 0;
        for (const float x : part) energy += static_cast<double>(x) * x;
        const bool tone = std::sqrt(energy / static_cast<double>(part.size())) > 0.01 &&
                          media::testing::tone_dominance(part, hz, rate) > 20.0;
        if (tone && !in_tone) starts.push_back(at);
        in_tone = tone;
    }
    return starts;
}

// From the first 20 ms window with `hz` to the last (in which it stands well above the rest
// of the voice band and above silence): how long that is, and the share of its windows with
// the tone. The far end records one 20 ms frame per packet, so that is the share of packets
// that carried it.
struct ToneRun {
    double seconds = 0;
    double share = 0;
};

std::ostream& operator<<(std::ostream& out, const ToneRun& tone) {
    return out << tone.share * 100 << " % of " << tone.seconds << " s";
}

ToneRun tone_run(std::span<const float> samples, int rate, double hz) {
    const auto frame = static_cast<std::size_t>(rate / 50);
    std::vector<bool> tone;
    for (std::size_t at = 0; frame > 0 && at + frame <= samples.size(); at += frame) {
        const auto part = samples.subspan(at, frame);
        double energy = 0;
        for (const float x : part) energy += static_cast<double>(x) * x;
        tone.push_back(std::sqrt(energy / static_cast<double>(frame)) > 0.01 &&
                       media::testing::tone_dominance(part, hz, rate) > 20.0);
    }
    const auto first = std::find(tone.begin(), tone.end(), true);
    if (first == tone.end()) return {};
    const auto last = std::find(tone.rbegin(), tone.rend(), true).base();
    return {static_cast<double>(last - first) / 50.0,
            static_cast<double>(std::count(first, last, true)) / static_cast<double>(last - first)};
}

// Frames the session sent with sound in them (the rest it filled with silence).
std::uint64_t voice_frames_sent(const std::shared_ptr<media::MediaSession>& session) {
    const auto stats = media::media_stats_snapshot(*session);
    return stats.tx_frames - stats.tx_silence_frames;
}

class PulseCall : public engine::testing::ProxyCallTest,
                  public ::testing::WithParamInterface<CodecCase> {
  protected:
    void SetUp() override {
        ProxyCallTest::SetUp();
        auto folder = test::TempDir::make("pulse-call");
        ASSERT_TRUE(folder) << folder.error();
        recordings.emplace(std::move(*folder));
        auto server = test::PulseServer::start(sound_modules());
        ASSERT_TRUE(server) << server.error();
        pulse.emplace(std::move(*server));

        ASSERT_TRUE(register_us("udp", std::nullopt, {GetParam().ours}));

        host = std::make_shared<platform::PulseAudioHost>();
        NativeBackendSetup setup;
        setup.host = host;
        backend = std::make_shared<NativeCallAudioBackend>(std::move(setup));
    }
    // Our microphone is a 1 kHz sine source module.
    virtual std::vector<std::string> sound_modules() { return test::PulseServer::speaker_and_sine_microphone(); }

    // baresip registered as bob, sending 440 Hz and recording what it decodes; "auto"
    // answers at once, "manual" rings until it is told to accept.
    ::testing::AssertionResult start_bob(const std::string& answer_mode) {
        auto bob =
            test::Baresip::start({.user = "bob",
                                  .answer_mode = answer_mode,
                                  .registrar = fmt::format("127.0.0.1:{}", kamailio->sip_port()),
                                  .password = "bob-secret",
                                  .audio_source = "ausine,440",
                                  .codecs = {GetParam().module},
                                  .extra_config = {"module\t\t\tsndfile.so",
                                                   "snd_path\t\t" + recordings->path().string()}});
        if (!bob) return ::testing::AssertionFailure() << bob.error();
        baresip.emplace(std::move(*bob));
        if (auto registered = baresip->wait_event("REGISTER_OK", 10s); !registered)
            return ::testing::AssertionFailure() << registered.error();
        return ::testing::AssertionSuccess();
    }

    void TearDown() override {
        backend.reset();  // stops what a failed test left running
        ProxyCallTest::TearDown();
    }

    // What baresip decoded, read after the call ended.
    std::optional<test::WavAudio> heard_by_baresip() {
        std::optional<test::WavAudio> heard;
        for (const auto& entry : std::filesystem::directory_iterator(recordings->path())) {
            if (!entry.path().filename().string().ends_with("-dec.wav")) continue;
            auto read = test::read_wav_file(entry.path());
            EXPECT_TRUE(read) << read.error();
            if (read) heard = std::move(*read);
        }
        return heard;
    }

    // The call carries sound both ways: 440 Hz from baresip on our sink's monitor, and
    // after the hang-up our 1 kHz microphone in what baresip decoded, throughout.
    void expect_sound_both_ways(const std::string& id) {
        ASSERT_EQ(backend->start_call_audio(core(), id), std::nullopt);
        poll_for(1500ms);
        const auto heard_here = platform::record(*host, "spk.monitor", 32000);
        const std::vector<float> here(heard_here.begin(), heard_here.end());
        EXPECT_GE(tone_windows(here, 16000, 440.0), 4)
            << "of " << here.size() << " samples on our monitor";

        // What each side counted, for a failure's message.
        const auto session = core()->media_sessions.with([&](auto& map) { return map.at(id); });
        const std::string counts =
            media::media_stats_to_json(media::media_stats_snapshot(*session)) + "\n" +
            serialize_audio_stats(*backend->call_audio_timing(id));
        EXPECT_TRUE(test::eventually([&] { return voice_frames_sent(session) >= 2; })) << counts;
        const auto hung_up = run(engine::engine_hangup(core(), id));
        ASSERT_TRUE(hung_up) << hung_up.error().text();
        backend->stop_call_audio(id);
        ASSERT_TRUE(baresip->wait_event("CALL_CLOSED", 15s));
        const auto heard_there = heard_by_baresip();
        ASSERT_TRUE(heard_there) << "baresip recorded nothing";
        const auto tone = tone_run(heard_there->samples, heard_there->sample_rate, 1000.0);
        EXPECT_GE(tone.share, 0.95) << tone << ", of " << heard_there->samples.size() << " samples at " << heard_there->sample_rate
            << " Hz\n"
            << counts;
    }

    std::optional<test::PulseServer> pulse;
    std::optional<test::TempDir> recordings;
    std::optional<test::Baresip> baresip;
    std::shared_ptr<platform::PulseAudioHost> host;
    std::shared_ptr<NativeCallAudioBackend> backend;
};

TEST_P(PulseCall, WeDialBaresip) {
    ASSERT_TRUE(start_bob("auto"));
    const auto dialled = run(engine::dial_unless_logout(core(), "bob"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    ASSERT_TRUE(baresip->wait_event("CALL_ESTABLISHED", 10s));
    expect_sound_both_ways(*dialled);
}

TEST_P(PulseCall, BaresipCallsUsAndWeAnswer) {
    ASSERT_TRUE(start_bob("auto"));
    const auto dialling =
        baresip->command("dial", fmt::format("sip:alice@127.0.0.1:{}", kamailio->sip_port()));
    ASSERT_TRUE(dialling) << dialling.error();
    const auto ringing = wait_for_inbound_call(10s);
    ASSERT_TRUE(ringing) << "baresip's call did not ring here";
    const auto answered = run(engine::engine_answer(core(), *ringing));
    ASSERT_TRUE(answered) << answered.error().text();
    ASSERT_TRUE(baresip->wait_event("CALL_ESTABLISHED", 10s));
    expect_sound_both_ways(*ringing);
}

// While baresip rings, our speaker plays the local ringback: 425 Hz at 0.125, one second
// in every five.
TEST_P(PulseCall, BaresipRingingPlaysTheLocalRingback) {
    ASSERT_TRUE(start_bob("manual"));
    backend->start_ring_watch(core());
    std::optional<std::expected<std::string, engine::EngineError>> dialled;
    std::thread dialer([&] { dialled = run(engine::dial_unless_logout(core(), "bob")); });
    const auto id = wait_for_ringing_call(10s);
    if (id) {
        // One whole cadence, whatever its phase: one second of tone, counted in 10 ms
        // steps that hold it. Counted as time with the tone rather than as windows it
        // touches: a playback gap inside the tone, or the next second's first
        // milliseconds at the recording's end, add a touched window each without adding
        // tone.
        std::this_thread::sleep_for(1s);
        const auto heard = platform::record(*host, "spk.monitor", 80000);
        const std::vector<float> samples(heard.begin(), heard.end());
        constexpr std::size_t kStep = 160;
        int tone_steps = 0;
        float peak = 0;
        for (std::size_t at = 0; at + kStep <= samples.size(); at += kStep) {
            const std::span<const float> part(samples.data() + at, kStep);
            double energy = 0;
            for (const float x : part) energy += static_cast<double>(x) * x;
            if (std::sqrt(energy / static_cast<double>(kStep)) > 0.01 &&
                media::testing::tone_dominance(part, 425.0, 16000) > 20.0) {
                ++tone_steps;
                for (const float x : part) peak = std::max(peak, std::abs(x));
            }
        }
        // One second of tone in five (continuous tone would fill all five); on a loaded
        // machine a tenth or two of it may glitch below the dominance mark.
        const double tone_seconds = tone_steps / 100.0;
        EXPECT_GE(tone_seconds, 0.6);
        EXPECT_LE(tone_seconds, 1.2);
        EXPECT_NEAR(peak, 0.125, 0.02);
        const auto evidence = backend->ringback_evidence(*id);
        ASSERT_TRUE(evidence);
        EXPECT_TRUE(evidence->starts_with("mode=Tone ")) << *evidence;
    }
    EXPECT_TRUE(baresip->command("accept"));
    dialer.join();
    ASSERT_TRUE(id) << "the dial never rang";
    ASSERT_TRUE(dialled && *dialled) << (dialled ? dialled->error().text() : "no result");
    ASSERT_TRUE(run(engine::engine_hangup(core(), **dialled)));
    backend->stop_call_audio(**dialled);
}

// Our microphone is a pipe source, written with a 1 kHz tone either in two-second bursts
// (as network and some Bluetooth sources deliver) or evenly, 20 ms at a time. The far end
// hears the tone in (nearly) every packet either way: a burst is not dropped.
class PulsePipeCall : public PulseCall {
  protected:
    static constexpr int kRate = 16000;

    std::vector<std::string> sound_modules() override {
        fifo = recordings->path() / "mic.fifo";
        return {"load-module module-null-sink sink_name=spk rate=48000 "
                "sink_properties='device.description=\"Our Speaker\"'",
                fmt::format("load-module module-pipe-source source_name=pipe file={} format=s16le rate={} "
                            "channels=1 source_properties='device.description=\"Pipe Mic\"'",
                            fifo.string(), kRate),
                "set-default-sink spk", "set-default-source pipe"};
    }

    // Writes the tone into the pipe, `burst` of it at a time at the pace of the clock, until
    // the call has lasted `length`; then dials baresip and measures what it decoded.
    void expect_tone_through(std::chrono::milliseconds burst, std::chrono::milliseconds length) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "the pipe source's fifo could not be opened";
        ASSERT_TRUE(start_bob("auto"));
        const auto dialled = run(engine::dial_unless_logout(core(), "bob"));
        ASSERT_TRUE(dialled) << dialled.error().text();
        ASSERT_TRUE(baresip->wait_event("CALL_ESTABLISHED", 10s));
        ASSERT_EQ(backend->start_call_audio(core(), *dialled), std::nullopt);

        const auto burst_samples = static_cast<std::size_t>(kRate * burst.count() / 1000);
        std::vector<std::int16_t> samples(burst_samples);
        std::uint64_t written = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto due = start; due < start + length; due += burst) {
            std::this_thread::sleep_until(due);
            for (auto& x : samples) {
                x = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(written) / kRate));
                ++written;
            }
            const auto bytes = samples.size() * sizeof(std::int16_t);
            std::size_t done = 0;
            while (done < bytes) {
                const auto n = ::write(fd, reinterpret_cast<const char*>(samples.data()) + done, bytes - done);
                ASSERT_GT(n, 0) << "writing the pipe failed";
                done += static_cast<std::size_t>(n);
            }
        }
        // The last burst is taken at the call's pace too: it is heard before the hang-up.
        std::this_thread::sleep_for(burst + 500ms);
        const auto session = core()->media_sessions.with([&](auto& map) { return map.at(*dialled); });
        const std::string counts = media::media_stats_to_json(media::media_stats_snapshot(*session)) + "\n" +
                                   serialize_audio_stats(*backend->call_audio_timing(*dialled));
        ASSERT_TRUE(run(engine::engine_hangup(core(), *dialled)));
        backend->stop_call_audio(*dialled);
        ::close(fd);
        ASSERT_TRUE(baresip->wait_event("CALL_CLOSED", 15s));
        const auto heard = heard_by_baresip();
        ASSERT_TRUE(heard) << "baresip recorded nothing";
        // The tone runs for the whole length written, in (nearly) every packet.
        const auto tone = tone_run(heard->samples, heard->sample_rate, 1000.0);
        EXPECT_GE(tone.seconds, std::chrono::duration<double>(length).count() - 0.5) << tone << "\n" << counts;
        EXPECT_GE(tone.share, 0.95) << tone << "\n" << counts;
    }

    std::filesystem::path fifo;
};

TEST_P(PulsePipeCall, BurstFedMicrophoneIsHeardThroughout) { expect_tone_through(2000ms, 8000ms); }

TEST_P(PulsePipeCall, EvenlyFedMicrophoneIsHeardThroughout) { expect_tone_through(20ms, 8000ms); }

// Records the reports the call-audio thread hands the host: the fault codes of each
// audio report, and the number of quality reports.
struct RecordingSink final : QualityReportSink {
    std::mutex mutex;
    std::vector<std::vector<std::string>> audio_reports;
    int quality_reports = 0;
    void report_call_audio(std::string_view, const std::vector<media::MediaFault>& faults,
                           const std::optional<std::string>&) override {
        std::vector<std::string> codes;
        for (const auto& fault : faults) codes.push_back(fault.code);
        const std::lock_guard lock(mutex);
        audio_reports.push_back(std::move(codes));
    }
    void report_call_quality(std::string_view, const std::vector<media::MediaFault>&,
                             const std::optional<media::QosReport>&) override {
        const std::lock_guard lock(mutex);
        ++quality_reports;
    }
    // Audio reports in which `code` appears for the first time.
    int first_reports_of(const std::string& code) {
        const std::lock_guard lock(mutex);
        int found = 0;
        bool seen = false;
        for (const auto& codes : audio_reports) {
            const bool here = std::find(codes.begin(), codes.end(), code) != codes.end();
            if (here && !seen) ++found;
            seen = here;
        }
        return found;
    }
};

// The only microphone goes mid-call (with no sink left, no monitor can stand in for it):
// the call says so, the stalled capture is reported once, and once the device is back the
// far end hears the microphone again. The hang-up gives one quality report.
// The device side does not depend on the codec: one run suffices.
class PulseCallDevices : public PulseCall {};

TEST_P(PulseCallDevices, TheOnlyMicrophoneGoesAndComesBack) {
    const auto sink = std::make_shared<RecordingSink>();
    backend->set_quality_report_sink(sink);
    ASSERT_TRUE(start_bob("auto"));
    const auto dialled = run(engine::dial_unless_logout(core(), "bob"));
    ASSERT_TRUE(dialled) << dialled.error().text();
    ASSERT_TRUE(baresip->wait_event("CALL_ESTABLISHED", 10s));
    const std::string id = *dialled;
    const auto session = core()->media_sessions.with([&](auto& map) { return map.at(id); });
    ASSERT_EQ(backend->start_call_audio(core(), id), std::nullopt);
    const auto produced = [&] { return backend->call_audio_timing(id)->frames_produced; };
    ASSERT_TRUE(test::eventually([&] { return produced() >= 25; }));

    ASSERT_TRUE(pulse->pactl("unload-module module-sine-source"));
    ASSERT_TRUE(pulse->pactl("unload-module module-null-sink"));
    const auto unavailable = audio_error_json(kInputDeviceUnavailable, kNoMicrophoneDetail);
    // The call's entry says that no microphone is left; the status shows the failed
    // capture's own text first when its stream reported the loss.
    EXPECT_TRUE(test::eventually([&] { return backend->entry_failure_text(id) == unavailable; }))
        << backend->entry_failure_text(id).value_or("none");
    const auto status = backend->call_audio_status(id);
    EXPECT_FALSE(status.active);
    EXPECT_TRUE(status.error == audio_error_json(kInputStreamFailed, kDeviceGoneDetail) ||
                status.error == unavailable)
        << status.error.value_or("none");
    EXPECT_TRUE(test::eventually([&] { return sink->first_reports_of("capture_stalled") == 1; }));
    const auto sent_before = voice_frames_sent(session);
    // Every frame of the call so far, sound or silence: where the loss lies on the call's clock.
    const auto frames_at_loss = media::media_stats_snapshot(*session).tx_frames;

    // The pactl arguments pass through the shell: the property lists are quoted for it.
    for (const auto* line :
         {"load-module module-null-sink sink_name=spk rate=48000 "
          "\"sink_properties='device.description=\\\"Our Speaker\\\"'\"",
          "load-module module-sine-source source_name=sine frequency=1000 rate=48000 "
          "\"source_properties='device.description=\\\"Sine Mic\\\"'\"",
          "set-default-sink spk", "set-default-source sine"})
        ASSERT_TRUE(pulse->pactl(line)) << line;
    EXPECT_TRUE(test::eventually([&] {
        return backend->call_audio_status(id) == CallAudioStatus{true, std::nullopt};
    })) << backend->call_audio_status(id).error.value_or("none");
    // A second of the source's sound after its return has gone out, then the hang-up: the
    // last of it may still sit in baresip's jitter buffer when the call closes, not the rest.
    ASSERT_TRUE(test::eventually([&] { return voice_frames_sent(session) >= sent_before + 50; }))
        << "sent before the loss " << sent_before << ", now " << voice_frames_sent(session);

    ASSERT_TRUE(run(engine::engine_hangup(core(), id)));
    backend->stop_call_audio(id);
    ASSERT_TRUE(baresip->wait_event("CALL_CLOSED", 15s));
    const auto heard_there = heard_by_baresip();
    ASSERT_TRUE(heard_there) << "baresip recorded nothing";
    // The far end records one 20 ms frame per packet, so its recording runs on the call's
    // clock: the microphone is heard before the loss, and again past the point of the loss,
    // where no sound from before it can lie. (Counting stretches against frames sent does
    // not hold: two frames of sound sent back to back make one stretch.)
    const auto starts = tone_starts(heard_there->samples, heard_there->sample_rate, 1000.0);
    const auto loss_at = static_cast<std::size_t>(frames_at_loss) *
                         static_cast<std::size_t>(heard_there->sample_rate / 50);
    const auto described = [&] {
        std::string text = fmt::format("the loss at sample {} of {}; tones start at", loss_at,
                                       heard_there->samples.size());
        for (const auto at : starts) text += fmt::format(" {}", at);
        return text;
    };
    EXPECT_TRUE(!starts.empty() && starts.front() < loss_at) << described();
    EXPECT_TRUE(!starts.empty() && starts.back() >= loss_at) << described();
    EXPECT_EQ(sink->first_reports_of("capture_stalled"), 1);
    const std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->quality_reports, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PulseCall,
                         ::testing::Values(CodecCase{"PCMU", "pcmu", "g711.so"},
                                           CodecCase{"Opus", "opus", "opus.so"}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Codecs, PulsePipeCall,
                         ::testing::Values(CodecCase{"PCMU", "pcmu", "g711.so"},
                                           CodecCase{"Opus", "opus", "opus.so"}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Pcmu, PulseCallDevices,
                         ::testing::Values(CodecCase{"PCMU", "pcmu", "g711.so"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vyn::audio
