// A measured run of one call's audio on a private PulseAudio server (a 48 kHz null sink
// as the speaker, a fed null sink's monitor as the microphone): the backend opens both
// devices for an answered call whose media session is held, so only the audio side
// works. After a settling time it counts, over the window, the voluntary context
// switches (wake-ups) of each of our threads and of libpulse's stream threads (the
// feed's among them), the process's CPU time per second of call, the wake-ups one
// endpoint listing costs, and then how long `stop_call_audio` takes.
//
//   bench_call_audio_run [window seconds, default 30]

#include <fmt/format.h>
#include <sys/resource.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <thread>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/call_table.hpp"
#include "desktop/audio/audio_devices.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;

struct ThreadCount {
    std::string name;
    long long switches = 0;
};

// Each thread of this process: its name and voluntary context switches so far.
std::map<std::string, ThreadCount> thread_counts() {
    std::map<std::string, ThreadCount> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadCount count;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:"))
                count.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("voluntary_ctxt_switches:"))
                count.switches = std::atoll(line.c_str() + 24);
        }
        out[task.path().filename().string()] = count;
    }
    return out;
}

// Voluntary context switches of the calling thread so far.
long long own_switches() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:")) return std::atoll(line.c_str() + 24);
    return 0;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vyn;
    const int window = argc > 1 ? std::atoi(argv[1]) : 30;
    // The microphone is a null sink's monitor fed with 1 kHz by this process: it delivers
    // 10 ms fragments as a sound card does (a sine source module hands over 2 s blocks).
    auto server = test::PulseServer::start(test::PulseServer::speaker_and_fed_microphone());
    if (!server) {
        fmt::print(stderr, "pulseaudio: {}\n", server.error());
        return 1;
    }
    asio::io_context io;
    auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
    engine->calls.with([](engine::CallTable& t) {
        auto entry = engine::new_call_snapshot("c1", "sip:bob@127.0.0.1",
                                               engine::CallDirection::outbound, 1);
        entry.state = engine::CallState::active;
        engine::call_table_insert(t, "c1", std::move(entry));
    });
    auto session = std::make_shared<media::MediaSession>(io.get_executor(), 60);
    session->shared->paused = true;
    engine->media_sessions.with(
        [&](engine::MediaSessionMap& map) { map.insert_or_assign("c1", session); });

    auto host = std::make_shared<platform::PulseAudioHost>();
    auto position = std::make_shared<std::uint64_t>(0);
    auto feeder = host->build_stream(
        {"mic_feed", std::nullopt, platform::AudioDirection::output},
        platform::AudioDirection::output, {1, 48000}, platform::DeviceSampleFormat::f32,
        [position](std::span<std::byte> buffer) {
            for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                const auto v = static_cast<float>(
                    0.5 * std::sin(2 * std::numbers::pi * 1000.0 *
                                   static_cast<double>((*position)++) / 48000.0));
                std::memcpy(buffer.data() + at, &v, 4);
            }
        },
        [](const platform::StreamError&) {});
    if (!feeder || !(*feeder)->play()) {
        fmt::print(stderr, "the microphone feed could not start\n");
        return 1;
    }

    audio::NativeBackendSetup setup;
    setup.host = host;
    audio::NativeCallAudioBackend backend(setup);
    if (const auto failed = backend.start_call_audio(engine, "c1")) {
        fmt::print(stderr, "start: {}\n", *failed);
        return 1;
    }
    std::this_thread::sleep_for(5s);
    const auto before = thread_counts();
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const double cpu = cpu_seconds() - cpu_before;
    const auto after = thread_counts();

    fmt::print("window {} s; process CPU {:.4f} s per second of call\n", window, cpu / window);
    for (const auto& [tid, count] : after) {
        const auto was = before.find(tid);
        if (was == before.end()) continue;
        const double rate = static_cast<double>(count.switches - was->second.switches) / window;
        if (rate > 0) fmt::print("thread {:<24} {:7.1f} wake-ups/s\n", count.name, rate);
    }
    // The call-audio thread's endpoint check lists the endpoints every 2 s; what one
    // listing costs in wake-ups, measured on this thread, tells its share of the thread's
    // figure above (the rest is the 250 ms polls).
    constexpr int listings = 20;
    const auto switches_before = own_switches();
    for (int i = 0; i < listings; ++i) (void)audio::endpoint_candidates(*host);
    const double per_listing = static_cast<double>(own_switches() - switches_before) / listings;
    fmt::print("endpoint listing {:.1f} wake-ups each, {:.1f}/s at one per 2 s\n", per_listing, per_listing / 2);
    const auto stop_start = std::chrono::steady_clock::now();
    backend.stop_call_audio("c1");
    const auto stop =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_start);
    fmt::print("stop_call_audio {:.1f} ms\n", stop.count());
    return 0;
}
