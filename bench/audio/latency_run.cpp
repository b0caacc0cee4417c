// Mouth-to-ear latency of a call's audio on a private PulseAudio server: a 50 ms burst of
// 1 kHz every 2 s goes into our microphone; the call carries it to a far end that sends it
// back, and our speaker plays it into a null sink. Two recorders of the same kind listen to
// the microphone and to the speaker's monitor and note when each burst begins there; the
// difference is the round trip from our microphone device to our speaker device. Half of
// it stands for one way. Then the time `stop_call_audio` takes at the hang-up.
//
// The microphone: "monitor", the monitor of a null sink the program plays the bursts into
// (it hands its audio on in pieces of a few samples); or "pipe", a pipe source the program
// writes 10 ms at a time at the pace of the clock, as a sound card delivers.
//
// Stages: the same bursts are noted where our microphone callback receives them, in the
// RTP packets to and from the far end (PCMU), and where our speaker callback writes them.
//
// Far ends: "baresip" plays what it decodes into the audio bridge its source reads (an
// echo through its jitter buffer, decoder and encoder); "sipp" reflects our RTP packets
// as they come (-rtp_echo), so the round trip is our own two halves and the network.
//
// The anchor: baresip as the caller instead of us ("baresip" as the last argument), its
// sound on the same server through ALSA's PulseAudio plugin, against the reflecting far end.
//
//   bench_audio_latency [baresip|sipp, default baresip] [pcmu|opus, default pcmu] [bursts, default 8]
//                       [monitor|pipe, default monitor] [ours|baresip: the caller, default ours]

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/audio/latency_probes.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vyn;
using bench::Clock;

constexpr int kPipeRate = 16000;

// 1.95 s of silence, then 50 ms of 1 kHz at half scale, over and over.
float burst_sample(std::uint64_t n, int rate) {
    const std::uint64_t at = n % static_cast<std::uint64_t>(2 * rate);
    if (at < static_cast<std::uint64_t>(2 * rate - rate / 20)) return 0.0f;
    return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate));
}

// Writes the bursts into a pipe source's fifo 10 ms at a time at the pace of the clock,
// noting where each burst begins as it is written.
class PipeFeed {
  public:
    PipeFeed(int fd, bench::Onsets& written) : fd_(fd) {
        thread_ = std::thread([this, &written] {
            std::array<std::int16_t, kPipeRate / 100> piece{};
            std::array<float, kPipeRate / 100> as_float{};
            std::uint64_t n = 0;
            for (auto due = Clock::now(); !stop_.load(); due += 10ms) {
                std::this_thread::sleep_until(due);
                for (std::size_t i = 0; i < piece.size(); ++i, ++n) {
                    as_float[i] = burst_sample(n, kPipeRate);
                    piece[i] = static_cast<std::int16_t>(as_float[i] * 32767.0f);
                }
                const auto at = Clock::now();
                if (::write(fd_, piece.data(), sizeof(piece)) != static_cast<ssize_t>(sizeof(piece))) break;
                written.take(as_float, kPipeRate, at - 10ms);
            }
        });
    }
    ~PipeFeed() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

  private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double median_of(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A queue's depth sampled every few milliseconds.
struct DepthSamples {
    double sum = 0;
    std::size_t count = 0;
    std::size_t most = 0;
    void add(std::size_t depth) {
        sum += static_cast<double>(depth);
        ++count;
        most = std::max(most, depth);
    }
    std::string text() const {
        return count == 0 ? "none" : fmt::format("mean {:.2f} frames, max {}", sum / static_cast<double>(count), most);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string far_end = argc > 1 ? argv[1] : "baresip";
    const std::string codec = argc > 2 ? argv[2] : "pcmu";
    const int bursts = argc > 3 ? std::atoi(argv[3]) : 8;
    const std::string microphone = argc > 4 ? argv[4] : "monitor";
    const std::string caller = argc > 5 ? argv[5] : "ours";
    auto folder = test::TempDir::make("latency");
    if (!folder) return 1;
    const auto fifo = folder->path() / "mic.fifo";
    std::vector<std::string> modules = test::PulseServer::speaker_and_fed_microphone();
    if (microphone == "pipe") {
        modules = {"load-module module-null-sink sink_name=spk rate=48000",
                   fmt::format("load-module module-pipe-source source_name=pipe file={} format=s16le rate={} channels=1",
                               fifo.string(), kPipeRate),
                   "set-default-sink spk", "set-default-source pipe"};
    }
    auto server = test::PulseServer::start(modules);
    if (!server) {
        fmt::print(stderr, "pulseaudio: {}\n", server.error());
        return 1;
    }
    std::optional<test::Baresip> bob;
    std::optional<test::Sipp> reflector;
    std::uint16_t far_port = 0;
    std::uint16_t far_media_port = 0;
    if (far_end == "sipp") {
        const auto sip_port = test::free_port();
        const auto media_port = test::free_port();
        if (!sip_port || !media_port) return 1;
        far_media_port = *media_port;
        test::SippRun run;
        run.builtin = "uas";
        run.local_port = *sip_port;
        run.timeout = std::chrono::seconds(2 * bursts + 30);
        run.extra_args = {"-rtp_echo", "-mp", std::to_string(*media_port)};
        auto started = test::Sipp::start(run);
        if (!started) {
            fmt::print(stderr, "sipp: {}\n", started.error());
            return 1;
        }
        reflector.emplace(std::move(*started));
        far_port = reflector->port();
    } else {
        // It plays what it decodes into the bridge its source reads: everything comes back.
        auto started = test::Baresip::start({.user = "bob",
                                             .answer_mode = "auto",
                                             .audio_source = "aubridge,echo",
                                             .audio_player = "aubridge,echo",
                                             .codecs = {codec == "opus" ? "opus.so" : "g711.so"}});
        if (!started) {
            fmt::print(stderr, "baresip: {}\n", started.error());
            return 1;
        }
        bob.emplace(std::move(*started));
        far_port = bob->sip_port();
    }
    const auto host = std::make_shared<platform::PulseAudioHost>();
    const auto probe = std::make_shared<bench::ProbeHost>(host);
    bench::Onsets at_microphone;
    bench::Onsets into_pipe;
    std::unique_ptr<platform::HostStream> feed;
    std::unique_ptr<PipeFeed> pipe_feed;
    if (microphone == "pipe") {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            fmt::print(stderr, "the pipe source's fifo could not be opened\n");
            return 1;
        }
        pipe_feed = std::make_unique<PipeFeed>(fd, into_pipe);
    } else {
        auto position = std::make_shared<std::uint64_t>(0);
        auto built = host->build_stream(
            {"mic_feed", std::nullopt, platform::AudioDirection::output}, platform::AudioDirection::output, {1, 48000},
            platform::DeviceSampleFormat::f32,
            [position](std::span<std::byte> buffer) {
                for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                    const float v = burst_sample((*position)++, 48000);
                    std::memcpy(buffer.data() + at, &v, 4);
                }
            },
            [](const platform::StreamError&) {});
        if (!built || !(*built)->play()) {
            fmt::print(stderr, "the microphone feed could not start\n");
            return 1;
        }
        feed = std::move(*built);
    }

    // The caller: our engine with its audio backend, or baresip on the same sound server
    // through ALSA's PulseAudio plugin, as the anchor.
    std::optional<test::EngineAgainst> us;
    std::optional<audio::NativeCallAudioBackend> backend;
    std::optional<test::Baresip> anchor;
    std::string dialled;
    if (caller == "baresip") {
        if (!reflector) {
            fmt::print(stderr, "baresip as the caller calls the reflecting far end (sipp)\n");
            return 1;
        }
        auto started = test::Baresip::start({.user = "anchor",
                                             .answer_mode = "manual",
                                             .audio_source = "alsa,pulse",
                                             .audio_player = "alsa,pulse",
                                             .codecs = {codec == "opus" ? "opus.so" : "g711.so"},
                                             .extra_config = {"module\t\t\talsa.so"}});
        if (!started) {
            fmt::print(stderr, "baresip: {}\n", started.error());
            return 1;
        }
        anchor.emplace(std::move(*started));
        if (auto dialling = anchor->command("dial", fmt::format("sip:service@127.0.0.1:{}", far_port)); !dialling) {
            fmt::print(stderr, "baresip dial: {}\n", dialling.error());
            return 1;
        }
        if (auto established = anchor->wait_event("CALL_ESTABLISHED", 10s); !established) {
            fmt::print(stderr, "baresip's call: {}\n", established.error());
            return 1;
        }
    } else {
        us.emplace(far_port, std::vector<std::string>{codec});
        audio::NativeBackendSetup setup;
        setup.host = probe;
        backend.emplace(setup);
        const auto dial = runtime::block_on(
            us->rt.executor(), engine::dial_unless_logout(us->engine, far_end == "sipp" ? "service" : "bob"));
        if (!dial) {
            fmt::print(stderr, "dial: {}\n", dial.error().text());
            return 1;
        }
        dialled = *dial;
        if (const auto failed = backend->start_call_audio(us->engine, dialled)) {
            fmt::print(stderr, "call audio: {}\n", *failed);
            return 1;
        }
    }
    bench::Onsets at_speaker;
    auto mic_recorder = bench::SourceRecorder::start(microphone == "pipe" ? "pipe" : "mic_feed.monitor", at_microphone);
    auto spk_recorder = bench::SourceRecorder::start("spk.monitor", at_speaker);
    if (!mic_recorder || !spk_recorder) {
        fmt::print(stderr, "the recorders could not start\n");
        return 1;
    }
    std::unique_ptr<bench::RtpSniffer> sniffer;
    if (far_media_port != 0 && codec == "pcmu") {
        sniffer = bench::RtpSniffer::start(far_media_port);
        if (!sniffer) fmt::print(stderr, "no packet socket on lo (outside a network namespace of our own?)\n");
    }
    std::shared_ptr<media::MediaSession> session;
    if (us) session = us->engine->media_sessions.with([&](auto& map) { return map.at(dialled); });
    DepthSamples playout;
    DepthSamples capture_queue;
    for (const auto end = Clock::now() + std::chrono::seconds(2 * bursts + 2); Clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
        if (!session) continue;
        playout.add(session->shared->playout.size());
        capture_queue.add(session->shared->capture_queue.size());
    }
    mic_recorder.reset();
    spk_recorder.reset();
    pipe_feed.reset();

    // Each burst heard at the microphone, and where each probe after it first met a burst.
    struct Probe {
        std::string name;
        std::vector<Clock::time_point> onsets;
    };
    std::vector<Probe> probes;
    if (microphone == "pipe") probes.push_back({"written into the pipe", into_pipe.list()});
    probes.push_back({"at the microphone", at_microphone.list()});
    if (us) probes.push_back({"our capture callback", probe->captured.list()});
    if (sniffer) {
        probes.push_back({"RTP sent", sniffer->sent.list()});
        probes.push_back({"RTP echoed", sniffer->echoed.list()});
    }
    if (us) probes.push_back({"our speaker callback", probe->written.list()});
    probes.push_back({"at the speaker", at_speaker.list()});
    const std::size_t reference = microphone == "pipe" ? 1 : 0;
    std::vector<std::vector<double>> steps(probes.size());
    std::vector<double> trips;
    for (const auto said : probes[reference].onsets) {
        std::vector<std::optional<Clock::time_point>> found;
        for (const auto& p : probes) {
            const auto it = std::find_if(p.onsets.begin(), p.onsets.end(), [&](Clock::time_point t) {
                return t >= said - 300ms && t < said + 1500ms;
            });
            found.push_back(it == p.onsets.end() ? std::nullopt : std::optional(*it));
        }
        if (!found.back()) continue;
        trips.push_back(std::chrono::duration<double, std::milli>(*found.back() - said).count());
        for (std::size_t i = 1; i < probes.size(); ++i)
            if (found[i] && found[i - 1])
                steps[i].push_back(std::chrono::duration<double, std::milli>(*found[i] - *found[i - 1]).count());
    }
    for (const auto& p : probes) fmt::print("bursts {}: {}\n", p.name, p.onsets.size());
    for (std::size_t i = 1; i < probes.size(); ++i)
        fmt::print("stage {} -> {}: median {:.1f} ms of {}\n", probes[i - 1].name, probes[i].name, median_of(steps[i]),
                   steps[i].size());
    if (session) {
        fmt::print("playout queue: {}, {} given back; capture queue: {}\n", playout.text(),
                   session->shared->playout.given_back(), capture_queue.text());
        const auto pacing = audio::capture_pacing_totals(dialled);
        const auto sent = session->shared->stats.with([](const media::MediaStatsSnapshot& st) { return st.capture_frames_pushed; });
        fmt::print("pacing queue: {} of {} frames sent waited for their slot, {} given back\n", pacing.paced, sent,
                   pacing.dropped);
    }
    sniffer.reset();
    if (!trips.empty()) {
        std::sort(trips.begin(), trips.end());
        const double median = trips[trips.size() / 2];
        fmt::print("{} calling {} {} {} round trip ms: median {:.1f} (min {:.1f}, max {:.1f}); one way (half) {:.1f}\n",
                   caller, far_end, codec, microphone, median, trips.front(), trips.back(), median / 2);
    }

    if (anchor) {
        (void)anchor->command("hangup");
        return trips.empty() ? 1 : 0;
    }
    (void)runtime::block_on(us->rt.executor(), engine::engine_hangup(us->engine, dialled));
    const auto stop_start = Clock::now();
    backend->stop_call_audio(dialled);
    fmt::print("stop_call_audio {:.1f} ms\n",
               std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count());
    return trips.empty() ? 1 : 0;
}
