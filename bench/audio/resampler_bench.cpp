// CPU per second of call audio of the sample-rate converter, both directions, at the
// device rates a sound card offers: the weight-caching converter against the
// formula evaluated term by term. One iteration converts one second of audio in
// 10 ms device blocks (capture) or 20 ms call frames (playout).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "desktop/audio/reference/literal_resampler.hpp"
#include "desktop/audio/resampler.hpp"

namespace {

using vyn::audio::kCallSampleRate;

std::vector<float> tone(std::size_t n, double rate) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 1000 * i / rate));
    return out;
}

template <class Converter>
void convert_one_second(benchmark::State& state, bool capture) {
    const auto device = static_cast<std::uint32_t>(state.range(0));
    const auto in_rate = capture ? device : kCallSampleRate;
    const auto out_rate = capture ? kCallSampleRate : device;
    const std::size_t block = capture ? in_rate / 100 : 320;
    const auto input = tone(block, in_rate);
    Converter converter(in_rate, out_rate);
    for (auto _ : state) {
        for (std::size_t done = 0; done < in_rate; done += block) {
            auto out = converter.process(input);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetLabel(capture ? "capture" : "playout");
}

void BM_CachedCapture(benchmark::State& s) { convert_one_second<vyn::audio::Resampler>(s, true); }
void BM_CachedPlayout(benchmark::State& s) { convert_one_second<vyn::audio::Resampler>(s, false); }
void BM_LiteralCapture(benchmark::State& s) { convert_one_second<vyn::audio::LiteralResampler>(s, true); }
void BM_LiteralPlayout(benchmark::State& s) { convert_one_second<vyn::audio::LiteralResampler>(s, false); }

#define RATES ->Arg(8000)->Arg(16000)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CachedCapture) RATES;
BENCHMARK(BM_CachedPlayout) RATES;
BENCHMARK(BM_LiteralCapture) RATES;
BENCHMARK(BM_LiteralPlayout) RATES;

}  // namespace


