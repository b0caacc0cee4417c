// Mouth-to-ear latency of a call's audio on a private PulseAudio server: the program
// writes a 50 ms burst of 1 kHz every 2 s into a null sink whose monitor is our
// microphone; the call carries it to a far end that sends it back, and our speaker plays
// it into a second null sink. Two recorders of the same kind listen to the microphone's
// monitor and to the speaker's monitor and note when each burst begins there; the
// difference is the round trip from our microphone device to our speaker device. Half of
// it stands for one way. Then the time `stop_call_audio` takes at the hang-up.
//
// Far ends: "baresip" plays what it decodes into the audio bridge its source reads (an
// echo through its jitter buffer, decoder and encoder); "sipp" reflects our RTP packets
// as they come (-rtp_echo), so the round trip is our own two halves and the network.
//
//   bench_audio_latency [baresip|sipp, default baresip] [pcmu|opus, default pcmu] [bursts, default 8]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vyn;
using Clock = std::chrono::steady_clock;

constexpr int kRecordRate = 16000;

// The instants at which a burst begins on one source: the first loud sample after half a
// second of quiet, placed in time from the moment its buffer arrived.
struct OnsetRecorder {
    std::mutex mutex;
    std::vector<Clock::time_point> onsets;
    std::size_t quiet = 0;

    void take(std::span<const std::byte> buffer) {
        const auto arrived = Clock::now();
        const std::size_t count = buffer.size() / 4;
        for (std::size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, buffer.data() + 4 * i, 4);
            if (std::abs(v) < 0.05f) {
                ++quiet;
                continue;
            }
            if (quiet >= kRecordRate / 2) {
                const auto behind = std::chrono::duration<double>(static_cast<double>(count - i) / kRecordRate);
                const std::lock_guard lock(mutex);
                onsets.push_back(arrived - std::chrono::duration_cast<Clock::duration>(behind));
            }
            quiet = 0;
        }
    }
};

std::unique_ptr<platform::HostStream> record_onsets(platform::PulseAudioHost& host, const std::string& source,
                                                    OnsetRecorder& recorder) {
    auto stream = host.build_stream(
        {source, std::nullopt, platform::AudioDirection::input}, platform::AudioDirection::input, {1, kRecordRate},
        platform::DeviceSampleFormat::f32, [&recorder](std::span<std::byte> buffer) { recorder.take(buffer); },
        [](const platform::StreamError&) {});
    if (!stream || !(*stream)->play()) return nullptr;
    return std::move(*stream);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string far_end = argc > 1 ? argv[1] : "baresip";
    const std::string codec = argc > 2 ? argv[2] : "pcmu";
    const int bursts = argc > 3 ? std::atoi(argv[3]) : 8;
    auto server = test::PulseServer::start(test::PulseServer::speaker_and_fed_microphone());
    if (!server) {
        fmt::print(stderr, "pulseaudio: {}\n", server.error());
        return 1;
    }
    std::optional<test::Baresip> bob;
    std::optional<test::Sipp> reflector;
    std::uint16_t far_port = 0;
    if (far_end == "sipp") {
        const auto sip_port = test::free_port();
        const auto media_port = test::free_port();
        if (!sip_port || !media_port) return 1;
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
    // 1.95 s of silence, then 50 ms of 1 kHz at half scale, over and over.
    auto position = std::make_shared<std::uint64_t>(0);
    auto feed = host->build_stream(
        {"mic_feed", std::nullopt, platform::AudioDirection::output}, platform::AudioDirection::output, {1, 48000},
        platform::DeviceSampleFormat::f32,
        [position](std::span<std::byte> buffer) {
            for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                const std::uint64_t n = (*position)++ % 96000;
                const float v = n >= 93600 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 *
                                                                               static_cast<double>(n) / 48000.0))
                                           : 0.0f;
                std::memcpy(buffer.data() + at, &v, 4);
            }
        },
        [](const platform::StreamError&) {});
    if (!feed || !(*feed)->play()) {
        fmt::print(stderr, "the microphone feed could not start\n");
        return 1;
    }

    test::EngineAgainst us(far_port, {codec});
    audio::NativeBackendSetup setup;
    setup.host = host;
    audio::NativeCallAudioBackend backend(setup);
    const auto dialled = runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, far_end == "sipp" ? "service" : "bob"));
    if (!dialled) {
        fmt::print(stderr, "dial: {}\n", dialled.error().text());
        return 1;
    }
    if (const auto failed = backend.start_call_audio(us.engine, *dialled)) {
        fmt::print(stderr, "call audio: {}\n", *failed);
        return 1;
    }
    OnsetRecorder at_microphone;
    OnsetRecorder at_speaker;
    auto mic_recorder = record_onsets(*host, "mic_feed.monitor", at_microphone);
    auto spk_recorder = record_onsets(*host, "spk.monitor", at_speaker);
    if (!mic_recorder || !spk_recorder) {
        fmt::print(stderr, "the recorders could not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2 * bursts + 2));
    mic_recorder.reset();
    spk_recorder.reset();

    // Each burst heard at the speaker goes with the latest one at the microphone before it.
    std::vector<double> trips;
    {
        const std::lock_guard a(at_microphone.mutex);
        const std::lock_guard b(at_speaker.mutex);
        for (const auto heard : at_speaker.onsets) {
            const auto said = std::find_if(at_microphone.onsets.rbegin(), at_microphone.onsets.rend(),
                                           [&](Clock::time_point t) { return t <= heard; });
            if (said == at_microphone.onsets.rend()) continue;
            const double ms = std::chrono::duration<double, std::milli>(heard - *said).count();
            if (ms < 1500) trips.push_back(ms);
        }
        fmt::print("bursts at the microphone {}, at the speaker {}, paired {}\n", at_microphone.onsets.size(),
                   at_speaker.onsets.size(), trips.size());
    }
    if (!trips.empty()) {
        std::sort(trips.begin(), trips.end());
        const double median = trips[trips.size() / 2];
        fmt::print("{} {} round trip ms: median {:.1f} (min {:.1f}, max {:.1f}); one way (half) {:.1f}\n", far_end, codec, median,
                   trips.front(), trips.back(), median / 2);
    }

    (void)runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *dialled));
    const auto stop_start = Clock::now();
    backend.stop_call_audio(*dialled);
    fmt::print("stop_call_audio {:.1f} ms\n",
               std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count());
    return trips.empty() ? 1 : 0;
}
