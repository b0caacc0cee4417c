#include "desktop/audio/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "desktop/audio/reference/literal_resampler.hpp"
#include "tests/audio/tone_fit.hpp"

namespace vyn::audio {
namespace {

TEST(Resampler, CutoffIsTheLowerRateTimesPointFourFiveOverTheInputRate) {
    EXPECT_EQ(resampler_cutoff(16000, 16000), 0.0);
    EXPECT_DOUBLE_EQ(resampler_cutoff(48000, 16000) * 48000, 7200.0);
    EXPECT_DOUBLE_EQ(resampler_cutoff(16000, 48000) * 16000, 7200.0);
    EXPECT_DOUBLE_EQ(resampler_cutoff(8000, 16000) * 8000, 3600.0);
    EXPECT_DOUBLE_EQ(resampler_cutoff(16000, 8000) * 16000, 3600.0);
}

TEST(Resampler, EmptyBlockAndEqualRates) {
    Resampler r(48000, 16000);
    EXPECT_TRUE(r.process(std::span<const float>{}).empty());
    EXPECT_EQ(r.buffered(), 0u);

    Resampler same(16000, 16000);
    const std::vector<float> in{0.1f, -0.5f, 1.0f, 0.25f};
    EXPECT_EQ(same.process(in), in);
    EXPECT_EQ(same.buffered(), 0u);
}

TEST(Resampler, FirstOutputNeedsSixtyFiveSamplesAndReadsTheFirstSampleLeftOfTheRing) {
    Resampler r(16000, 48000);
    std::vector<float> first(64, 0.5f);
    EXPECT_TRUE(r.process(first).empty());
    const std::vector<float> one{0.5f};
    const auto out = r.process(one);
    ASSERT_FALSE(out.empty());
    // Taps left of the ring all read its first sample: a constant stays constant.
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(Resampler, ConstantInGivesTheConstantOut) {
    for (const auto& [in, out] : {std::pair{48000u, 16000u}, {16000u, 48000u}, {44100u, 16000u}, {16000u, 8000u}}) {
        Resampler r(in, out);
        const std::vector<float> block(1000, -0.3f);
        for (int i = 0; i < 5; ++i) {
            for (const float y : r.process(block)) ASSERT_NEAR(y, -0.3f, 1e-6f) << in << "->" << out;
        }
    }
}

TEST(Resampler, SteadyStateCountsAndNoDrift) {
    // Capture at 48 kHz in 480-sample callbacks: 160 out per callback once primed.
    Resampler capture(48000, 16000);
    const std::vector<float> block(480, 0.0f);
    std::size_t total = 0;
    for (int i = 0; i < 50; ++i) {
        const auto n = capture.process(block).size();
        total += n;
        if (i > 2) {
            EXPECT_EQ(n, 160u) << i;
        }
    }
    EXPECT_NEAR(static_cast<double>(total), 50 * 160.0, 22);

    // Playout at 48 kHz: a 320-sample call frame gives 960 device samples.
    Resampler playout(16000, 48000);
    const std::vector<float> frame(320, 0.0f);
    for (int i = 0; i < 10; ++i) {
        const auto n = playout.process(frame).size();
        if (i > 0) {
            EXPECT_EQ(n, 960u) << i;
        }
    }

    // Capture at 44.1 kHz: one minute gives 3000 frames (within one), no drift.
    CaptureResampler capture441(44100);
    const std::vector<float> chunk(441, 0.0f);
    std::size_t frames = 0;
    for (int i = 0; i < 6000; ++i) frames += capture441.resample_block(chunk).size();
    EXPECT_NEAR(static_cast<double>(frames), 3000.0, 1.0);
}

TEST(CaptureResampler, FramesEverySecondCallbackAndSampleLimits) {
    CaptureResampler c(48000);
    std::vector<std::size_t> per_callback;
    for (int i = 0; i < 12; ++i) per_callback.push_back(c.resample_block(std::vector<float>(480, 0.5f)).size());
    // Steady state alternates 0 and 1 frame per callback.
    for (std::size_t i = 4; i + 1 < per_callback.size(); i += 2) EXPECT_EQ(per_callback[i] + per_callback[i + 1], 1u);
    EXPECT_LT(c.pending(), kCallFrameSamples);

    CaptureResampler direct(16000);
    const auto frames = direct.resample_block(std::vector<float>(320, 0.5f));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 16384);

    const std::pair<float, std::int16_t> table[] = {
        {1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {2.0f, 32767}, {-2.0f, -32768},
        {0.0f, 0},     {1.5f / 32768, 2}, {-1.5f / 32768, -2}, {0.4f / 32768, 0},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(float_to_pcm16(in), out) << in;
}

// The cached weights give the literal formula's output, sample for sample.
TEST(Resampler, MatchesTheLiteralFormula) {
    const std::uint32_t rates[] = {8000, 16000, 44100, 48000, 96000};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> length(0, 700);
    for (const auto device : rates) {
        for (const bool capture : {true, false}) {
            const auto in = capture ? device : kCallSampleRate;
            const auto out = capture ? kCallSampleRate : device;
            Resampler cached(in, out);
            LiteralResampler literal(in, out);
            std::size_t compared = 0;
            for (int block = 0; block < 40; ++block) {
                std::vector<float> samples(length(random));
                for (auto& s : samples) s = value(random);
                const auto a = cached.process(samples);
                const auto b = literal.process(samples);
                ASSERT_EQ(a.size(), b.size()) << in << "->" << out;
                for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2e-6f) << in << "->" << out << " #" << i;
                compared += a.size();
            }
            EXPECT_GT(compared, 0u);
        }
    }
}

std::vector<double> round_trip(std::uint32_t device_rate, const std::vector<float>& device_in) {
    CaptureResampler capture(device_rate);
    Resampler playout(kCallSampleRate, device_rate);
    std::vector<float> back;
    for (std::size_t at = 0; at < device_in.size(); at += device_rate / 100) {
        const auto end = std::min(device_in.size(), at + device_rate / 100);
        for (const auto& frame : capture.resample_block(std::span(device_in).subspan(at, end - at))) {
            std::vector<float> call(frame.size());
            for (std::size_t i = 0; i < frame.size(); ++i) call[i] = static_cast<float>(frame[i]) / 32768.0f;
            playout.process(call, back);
        }
    }
    return {back.begin(), back.end()};
}

TEST(ResamplerQuality, ToneThroughTheCallRateAndBack) {
    struct Case {
        std::uint32_t rate;
        double min_snr_db;
    };
    for (const auto& [rate, min_snr] : {Case{48000, 70.0}, Case{44100, 65.0}}) {
        const double amplitude = std::pow(10.0, -6.0 / 20);
        const auto in = test::sine(1000, amplitude, rate, rate * 2);
        const auto out = round_trip(rate, in);
        // Leave out the start-up and the end.
        const std::span<const double> middle(out.data() + rate / 5, rate);
        const auto fit = test::fit_tone(middle, rate, 995, 1005);
        EXPECT_NEAR(fit.frequency, 1000.0, 1.0) << rate;
        EXPECT_NEAR(20 * std::log10(fit.amplitude), -6.0, 0.1) << rate;
        EXPECT_GE(fit.snr_db, min_snr) << rate;
        std::printf("round trip at %u Hz: %.4f Hz, %.3f dBFS, SNR %.1f dB\n", rate, fit.frequency,
                    20 * std::log10(fit.amplitude), fit.snr_db);
    }
}

TEST(ResamplerQuality, ElevenKilohertzIsFiftyDecibelsDownAtTheCallRate) {
    const double amplitude = 0.5;
    const auto in = test::sine(11000, amplitude, 48000, 48000);
    CaptureResampler capture(48000);
    std::vector<double> call;
    for (const auto& frame : capture.resample_block(in))
        for (const auto s : frame) call.push_back(static_cast<double>(s) / 32768.0);
    const std::span<const double> middle(call.data() + 1600, 8000);
    // 11 kHz folds to 5 kHz at 16 kHz.
    const double alias_db = test::tone_level_db(middle, 16000, 5000);
    const double attenuation = 20 * std::log10(amplitude) - alias_db;
    std::printf("11 kHz at 48 kHz into 16 kHz: %.1f dB down\n", attenuation);
    EXPECT_GE(attenuation, 50.0);
}

}  // namespace
}  // namespace vyn::audio
