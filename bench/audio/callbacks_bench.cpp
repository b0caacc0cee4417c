// Time per 10 ms device buffer of the two stream data callbacks, and heap
// allocations per callback once the stream has settled (expected: none). The speaker
// plays far-end frames from a source that always has one; the microphone delivers
// through a sending target to a bridge that accepts every frame. The "AfterPause"
// cases run each callback after a pause as long as its buffer, as a stream's loop
// thread does between two wake-ups: what the other threads did in between has pushed
// the callback's data and code out of the caches.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/media/counting_allocator.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/playout_source.hpp"

namespace {

using namespace vyn::audio;

struct SteadyFarEnd final : FarEndPull {
    std::optional<std::string> pull(FarEndFrame& out) override {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.25f * static_cast<float>(std::sin(0.39 * static_cast<double>(i)));
        return std::nullopt;
    }
};

struct AcceptingBridge final : vyn::engine::MediaBridge {
    std::expected<void, std::string> media_bridge_push(std::string_view, std::span<const std::int16_t>) override {
        return {};
    }
    void media_bridge_note_device_open(std::string_view) override {}
};

// Sleeps for `pause` outside the timed part of the iteration, when it is not zero.
void pause_between(benchmark::State& state, std::chrono::milliseconds pause) {
    if (pause.count() == 0) return;
    state.PauseTiming();
    std::this_thread::sleep_for(pause);
    state.ResumeTiming();
}

template <class T>
void speaker_buffer(benchmark::State& state, std::uint32_t rate, std::uint16_t channels,
                    std::chrono::milliseconds pause = {}, std::uint32_t buffer_ms = 10) {
    PlayoutSource source(rate, std::make_shared<AudioShared>());
    SteadyFarEnd far_end;
    AudioErrorSlot errors;
    std::vector<T> buffer(rate / 1000 * buffer_ms * channels);
    for (int i = 0; i < 50; ++i) fill_speaker_buffer<T>(source, far_end, errors, channels, std::span<T>(buffer));
    std::uint64_t allocations = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        pause_between(state, pause);
        const vyn::bench::AllocationCount count;
        fill_speaker_buffer<T>(source, far_end, errors, channels, std::span<T>(buffer));
        benchmark::DoNotOptimize(buffer.data());
        allocations += count.allocations();
        ++calls;
    }
    state.counters["allocs_per_callback"] = calls ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0;
}

template <class T>
void microphone_buffer(benchmark::State& state, std::uint32_t rate, std::uint16_t channels,
                       std::chrono::milliseconds pause = {}) {
    CaptureShared capture(rate);
    {
        const std::lock_guard lock(capture.target_mutex);
        capture.target = CaptureTarget{"c1", std::make_shared<AcceptingBridge>(), true};
    }
    std::vector<T> buffer(rate / 100 * channels);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const float x = 0.5f * static_cast<float>(std::sin(0.13 * static_cast<double>(i / channels)));
        if constexpr (std::is_floating_point_v<T>) {
            buffer[i] = x;
        } else {
            buffer[i] = static_cast<T>(x * 32767.0f);
        }
    }
    Instant now{std::chrono::seconds(10)};
    for (int i = 0; i < 50; ++i, now += std::chrono::milliseconds(10))
        microphone_data_callback<T>(capture, channels, std::span<const T>(buffer), now);
    std::uint64_t allocations = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        pause_between(state, pause);
        const vyn::bench::AllocationCount count;
        microphone_data_callback<T>(capture, channels, std::span<const T>(buffer), now);
        allocations += count.allocations();
        ++calls;
        now += std::chrono::milliseconds(10);
    }
    state.counters["allocs_per_callback"] = calls ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0;
}

void BM_Speaker48kStereoF32(benchmark::State& state) { speaker_buffer<float>(state, 48000, 2); }
void BM_Speaker44kI16(benchmark::State& state) { speaker_buffer<std::int16_t>(state, 44100, 2); }
void BM_Microphone48kStereoF32(benchmark::State& state) { microphone_buffer<float>(state, 48000, 2); }
void BM_Microphone44kI16(benchmark::State& state) { microphone_buffer<std::int16_t>(state, 44100, 1); }
// As in the side-by-side run: a 48 kHz stereo s16 null sink written 20 ms at a time, and
// its monitor read 10 ms at a time.
void BM_Speaker48kStereoI16_20msAfterPause(benchmark::State& state) {
    speaker_buffer<std::int16_t>(state, 48000, 2, std::chrono::milliseconds(20), 20);
}
void BM_Microphone48kStereoI16AfterPause(benchmark::State& state) {
    microphone_buffer<std::int16_t>(state, 48000, 2, std::chrono::milliseconds(10));
}

BENCHMARK(BM_Speaker48kStereoF32);
BENCHMARK(BM_Speaker44kI16);
BENCHMARK(BM_Microphone48kStereoF32);
BENCHMARK(BM_Microphone44kI16);
BENCHMARK(BM_Speaker48kStereoI16_20msAfterPause)->Iterations(300);
BENCHMARK(BM_Microphone48kStereoI16AfterPause)->Iterations(500);

}  // namespace

