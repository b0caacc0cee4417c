// CPU time of the engine process during a 30 s two-way Opus call: the engine dials an
// auto-answering sipp that picks Opus and echoes every RTP packet back, so media flows both
// ways for the whole call. Real time: this measures a call as it runs.
//
// device_tone=0: no audio device; the engine sends its own silence frames (as a headless
// engine does) and decodes what comes back.
// device_tone=1: a stand-in audio device pushes a 440 Hz tone as the microphone and takes
// the far end's audio for the speaker every 20 ms, as the desktop's audio callback does.

#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kCallLength = 30s;
constexpr auto kFrame = 20ms;

// CPU time of all the process's threads, in seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One second of a 440 Hz tone; it repeats seamlessly.
std::vector<std::vector<std::int16_t>> tone_second() {
    std::vector<std::vector<std::int16_t>> frames;
    for (std::uint64_t n = 0; n < 50; ++n) frames.push_back(media::testing::tone_frame(440.0, n * 320));
    return frames;
}

void BM_OpusCallCpu(benchmark::State& state) {
    const bool device = state.range(0) != 0;
    test::SippRun run;
    run.scenario_file = test::source_file("bench/calls/uas_answers_opus.xml");
    run.timeout = 600s;
    run.extra_args = {"-rtp_echo"};
    auto uas = test::Sipp::start(run);
    if (!uas) return state.SkipWithError(uas.error().c_str());
    test::EngineAgainst us(uas->port(), {"opus"});
    const auto tone = tone_second();

    for (auto _ : state) {
        const auto dialled = runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, "service"));
        if (!dialled) return state.SkipWithError(dialled.error().text().c_str());
        const auto session = us.engine->media_sessions.with([&](auto& map) { return map.at(*dialled); });
        if (session->shared->negotiated_codec.with([](sdp::VoiceCodec c) { return c; }) != sdp::VoiceCodec::Opus) {
            return state.SkipWithError("the call did not negotiate Opus");
        }

        const double before = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        std::array<float, media::playout_frame_samples> speaker{};
        for (auto next = started; next < started + kCallLength; next += kFrame) {
            if (device) {
                const auto now = runtime::MonotonicClock::now();
                (void)media::offer_capture_frame(*session, tone[static_cast<std::size_t>((next - started) / kFrame) % 50], now);
                media::pull_far_end_frame(*session, speaker, now);
            }
            std::this_thread::sleep_until(next + kFrame);
        }
        const double cpu = process_cpu_seconds() - before;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto stats = session->shared->stats.with([](const media::MediaStatsSnapshot& s) { return s; });

        const auto hung_up = runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *dialled));
        if (!hung_up) return state.SkipWithError(hung_up.error().text().c_str());

        state.counters["cpu_s"] = cpu;
        state.counters["cpu_pct_core"] = 100 * cpu / wall;
        state.counters["packets_sent"] = static_cast<double>(stats.packets_sent);
        state.counters["packets_received"] = static_cast<double>(stats.packets_received);
        state.counters["rx_audio_frames"] = static_cast<double>(stats.rx_audio_frames);
    }
}

BENCHMARK(BM_OpusCallCpu)->ArgName("device_tone")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vyn::bench
