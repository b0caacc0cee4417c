#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <ranges>
#include <numbers>
#include <vector>

#include "core/media/g711.hpp"
#include "core/media/halfband_filter.hpp"
#include "core/media/voice_codec_state.hpp"

namespace vyn::media {
namespace {

std::vector<std::int16_t> tone(double hz, double rate, std::size_t count, double amplitude) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  }
  return s;
}

double rms(std::span<const std::int16_t> s) {
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(HalfBandFilter, CoefficientsAreASymmetricHalfBandSummingToTwo) {
  const auto c = design_halfband_filter();
  double sum = 0;
  for (double v : c) sum += v;
  EXPECT_NEAR(sum, 2.0, 1e-12);
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_NEAR(c[i], c[128 - i], 1e-15);
    EXPECT_LE(c[i], c[64]);
    const int n = static_cast<int>(i) - 64;
    if (n != 0 && n % 2 == 0) {
      EXPECT_NEAR(c[i], 0.0, 1e-15) << "tap " << n;
    }
  }
}

TEST(HalfBandFilter, DownsamplerPassesDcAndStopsSevenKilohertz) {
  HalfBandFilter filter;
  const std::vector<std::int16_t> dc(400, 1000);
  std::vector<std::int16_t> out(200);
  g711_downsample(filter, dc, out);
  for (std::size_t i = 65; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 1000) << i;
  }

  HalfBandFilter fresh;
  const auto high = tone(7000, 16000, 3200, 10000);
  std::vector<std::int16_t> narrow(1600);
  g711_downsample(fresh, high, narrow);
  EXPECT_LT(rms(std::span(narrow).subspan(200)), 10000 / std::sqrt(2.0) / 100);  // below -40 dB
}

TEST(HalfBandFilter, DownsampleIgnoresAnOddLastSampleAndKeepsHistoryAcrossFrames) {
  HalfBandFilter a;
  HalfBandFilter b;
  const auto input = tone(440, 16000, 640, 8000);
  std::vector<std::int16_t> whole(320);
  g711_downsample(a, input, whole);
  std::vector<std::int16_t> split(320);
  g711_downsample(b, std::span(input).first(320), std::span(split).first(160));
  g711_downsample(b, std::span(input).subspan(320, 320), std::span(split).subspan(160));
  EXPECT_EQ(whole, split);

  HalfBandFilter odd;
  std::vector<std::int16_t> three_out(1);
  g711_downsample(odd, std::vector<std::int16_t>{1, 2, 3}, three_out);
  EXPECT_EQ(odd.index, 2u);
}

TEST(HalfBandFilter, UpsamplerKeepsLevelOfAVoiceBandTone) {
  HalfBandFilter filter;
  const auto narrow = tone(1000, 8000, 1600, 10000);
  std::vector<std::int16_t> wide(3200);
  upsample_to_16k(filter, narrow, wide);
  EXPECT_NEAR(rms(std::span(wide).subspan(400)), rms(narrow), 300);
}

// The 129-product sum over a plain circular history, as the filter is defined.
struct ReferenceFilter {
  HalfBandCoefficients c = design_halfband_filter();
  std::array<double, 129> h{};
  std::size_t i = 0;
  std::int16_t put_and_sum(double v) {
    h[i] = v;
    double y = 0;
    for (std::size_t k = 0; k < 129; ++k) y += c[k] * h[(i + 129 - k) % 129];
    i = (i + 1) % 129;
    return static_cast<std::int16_t>(std::clamp(std::round(y), -32768.0, 32767.0));
  }
};

TEST(HalfBandFilter, MatchesTheFullSumOverACircularHistory) {
  std::uint32_t seed = 12345;
  std::vector<std::int16_t> input(4000);
  for (auto& v : input) {
    seed = seed * 1103515245 + 12345;
    v = static_cast<std::int16_t>(seed >> 16);
  }
  ReferenceFilter down_ref;
  std::vector<std::int16_t> expected_down;
  for (std::size_t p = 0; p + 1 < input.size(); p += 2) {
    expected_down.push_back(down_ref.put_and_sum(input[p] * 0.5));
    down_ref.put_and_sum(input[p + 1] * 0.5);
  }
  HalfBandFilter down;
  std::vector<std::int16_t> got_down(input.size() / 2);
  g711_downsample(down, input, got_down);

  ReferenceFilter up_ref;
  std::vector<std::int16_t> expected_up;
  for (const auto v : input) {
    expected_up.push_back(up_ref.put_and_sum(v));
    expected_up.push_back(up_ref.put_and_sum(0.0));
  }
  HalfBandFilter up;
  std::vector<std::int16_t> got_up(2 * input.size());
  upsample_to_16k(up, input, got_up);

  // Summation order may move a value that lies within 1e-9 of a rounding tie.
  for (std::size_t i = 0; i < got_down.size(); ++i) EXPECT_NEAR(got_down[i], expected_down[i], 1) << i;
  for (std::size_t i = 0; i < got_up.size(); ++i) EXPECT_NEAR(got_up[i], expected_up[i], 1) << i;
  EXPECT_GE(std::ranges::count_if(std::views::iota(std::size_t{0}, got_up.size()),
                                  [&](std::size_t i) { return got_up[i] == expected_up[i]; }),
            static_cast<std::ptrdiff_t>(got_up.size() - 5));
}

TEST(G711, EncodesReferenceSamples) {
  struct Case {
    std::int16_t sample;
    std::uint8_t mulaw;
    std::uint8_t alaw;
  };
  const Case cases[] = {
      {0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mulaw_encode(c.sample), c.mulaw) << c.sample;
    EXPECT_EQ(alaw_encode(c.sample), c.alaw) << c.sample;
  }
}

TEST(G711, DecodesReferenceBytes) {
  EXPECT_EQ(mulaw_decode(0xFF), 0);
  EXPECT_EQ(mulaw_decode(0x80), 32124);
  EXPECT_EQ(mulaw_decode(0x00), -32124);
  EXPECT_EQ(alaw_decode(0xD5), 8);
  EXPECT_EQ(alaw_decode(0x55), -8);
  EXPECT_EQ(alaw_decode(0xAA), 32256);
}

TEST(G711, RoundTripStaysWithinTheQuantisationStep) {
  for (int s = -32768; s <= 32767; s += 7) {
    const auto v = static_cast<std::int16_t>(s);
    const double tolerance = std::max(16.0, std::abs(s) / 16.0);
    EXPECT_NEAR(mulaw_decode(mulaw_encode(v)), s, tolerance) << s;
    EXPECT_NEAR(alaw_decode(alaw_encode(v)), s, tolerance) << s;
  }
}

TEST(EncodeVoiceFrame, G711GivesOneBytePerNarrowSample) {
  VoiceCodecState state;
  EncodedPayload out{};
  const PcmFrame silence{};
  auto mu = encode_voice_frame(sdp::VoiceCodec::Pcmu, silence, state, out);
  ASSERT_TRUE(mu);
  EXPECT_EQ(*mu, 160u);
  EXPECT_EQ(out[0], 0xFF);
  auto a = encode_voice_frame(sdp::VoiceCodec::Pcma, silence, state, out);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 160u);
  EXPECT_EQ(out[159], 0xD5);
}

TEST(EncodeVoiceFrame, ErrorTexts) {
  VoiceCodecState state;
  EncodedPayload out{};
  const std::vector<std::int16_t> short_frame(160);
  EXPECT_EQ(encode_voice_frame(sdp::VoiceCodec::Opus, short_frame, state, out).error(),
            "Opus audio frame length 160 is not 320 samples");
  const PcmFrame frame{};
  EXPECT_EQ(encode_voice_frame(sdp::VoiceCodec::TelephoneEvent, frame, state, out).error(),
            "unsupported negotiated voice codec: TelephoneEvent");
  EXPECT_EQ(encode_voice_frame(sdp::VoiceCodec::Other, frame, state, out).error(),
            "unsupported negotiated voice codec: Other");
  EXPECT_FALSE(state.opus_encoder);
}

TEST(EncodeVoiceFrame, OpusEncoderStartsWithTenPercentLossAndFollowsChanges) {
  VoiceCodecState state;
  set_opus_packet_loss(state, 5);
  EncodedPayload out{};
  const auto frame = tone(440, 16000, 320, 8000);
  auto size = encode_voice_frame(sdp::VoiceCodec::Opus, frame, state, out);
  ASSERT_TRUE(size) << size.error();
  EXPECT_GE(*size, 1u);
  EXPECT_LE(*size, 400u);
  opus_int32 loss = -1;
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&loss));
  EXPECT_EQ(loss, 10);
  set_opus_packet_loss(state, 5);  // unchanged value leaves the encoder alone
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&loss));
  EXPECT_EQ(loss, 10);
  set_opus_packet_loss(state, 6);
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&loss));
  EXPECT_EQ(loss, 6);
  opus_int32 fec = 0, bitrate = 0, dtx = 1;
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_INBAND_FEC(&fec));
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_BITRATE(&bitrate));
  opus_encoder_ctl(state.opus_encoder.get(), OPUS_GET_DTX(&dtx));
  EXPECT_EQ(fec, 1);
  EXPECT_EQ(bitrate, 24000);
  EXPECT_EQ(dtx, 0);
}

TEST(OpusLibraryError, NamesTheFunctionAndMapsUnknownCodes) {
  EXPECT_EQ(opus_library_error("opus_encode", OPUS_BUFFER_TOO_SMALL), "opus_encode: buffer too small");
  EXPECT_EQ(opus_library_error("opus_decode", -42), std::string("opus_decode: ") + opus_strerror(-8));
  EXPECT_EQ(opus_library_error("opus_decode", 3), std::string("opus_decode: ") + opus_strerror(-8));
}

}  // namespace
}  // namespace vyn::media
