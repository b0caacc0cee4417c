#include "core/media/receive_decoding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "core/media/g711.hpp"

namespace vyn::media {
namespace {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

Bytes mulaw_tone(std::size_t count, double hz, int offset) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = mulaw_encode(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * (i + offset) / 8000)));
  }
  return bytes;
}

struct DecodeFixture : ::testing::Test {
  VoiceCodecState state;
  std::optional<std::uint16_t> last;
  Samples out;

  // Decodes like the receive path: packets that are not after the last one are dropped.
  AudioDecodeResult feed(sdp::VoiceCodec codec, std::uint16_t seq, const Bytes& payload) {
    if (last && !sequence_is_after(seq, *last)) {
      return {};
    }
    auto result = decode_audio_packet(state, codec, seq, payload, last, true, out);
    last = seq;
    return result;
  }
};

TEST_F(DecodeFixture, G711PayloadsDoubleInLength) {
  EXPECT_FALSE(feed(sdp::VoiceCodec::Pcmu, 1, Bytes(160, 0xFF)).error);
  EXPECT_EQ(out.size(), 320u);
  EXPECT_FALSE(feed(sdp::VoiceCodec::Pcma, 2, Bytes(80, 0xD5)).error);
  EXPECT_EQ(out.size(), 480u);
}

TEST_F(DecodeFixture, G711ConcealmentRepeatsTheLastFrameAtFallingGain) {
  struct Case {
    std::vector<std::uint16_t> sequences;
    std::vector<float> gains;  // concealment frames before the last packet
  };
  const Case cases[] = {
      {{10, 11, 13}, {0.7f}},
      {{10, 14}, {0.7f, 0.49f, 0.343f}},
      {{10, 20}, {0.7f, 0.49f, 0.343f, 0.2401f}},
  };
  for (const Case& c : cases) {
    state = VoiceCodecState{};
    last.reset();
    out.clear();
    Samples before_gap;
    std::uint32_t plc = 0;
    for (std::size_t i = 0; i < c.sequences.size(); ++i) {
      if (i + 1 == c.sequences.size()) before_gap = state.last_g711_frame;
      plc += feed(sdp::VoiceCodec::Pcmu, c.sequences[i], mulaw_tone(160, 440, static_cast<int>(i) * 160)).plc_frames;
    }
    ASSERT_EQ(plc, c.gains.size());
    const std::size_t first_plc = out.size() - 320 * (c.gains.size() + 1);
    float gain = 1.0f;
    for (std::size_t f = 0; f < c.gains.size(); ++f) {
      gain *= 0.7f;
      EXPECT_NEAR(gain, c.gains[f], 1e-6);
      for (std::size_t i = 0; i < 320; i += 37) {
        EXPECT_EQ(out[first_plc + 320 * f + i], static_cast<std::int16_t>(before_gap[i] * gain));
      }
    }
  }
}

TEST_F(DecodeFixture, G711GapBeforeAnyFrameStillPlaysThePacket) {
  last = 5;
  const auto result = feed(sdp::VoiceCodec::Pcma, 9, Bytes(160, 0x55));
  EXPECT_EQ(result.plc_frames, 0u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(out.size(), 320u);
}

TEST_F(DecodeFixture, LateAndRepeatedPacketsAreNotPlayed) {
  for (std::uint16_t seq : {10, 12, 11, 13, 13}) {
    feed(sdp::VoiceCodec::Pcmu, seq, Bytes(160, 0xFF));
  }
  EXPECT_EQ(out.size(), 4 * 320u);
  EXPECT_EQ(*last, 13);
}

TEST(SequenceIsAfter, HalfRangeRule) {
  EXPECT_TRUE(sequence_is_after(11, 10));
  EXPECT_TRUE(sequence_is_after(0, 65535));
  EXPECT_TRUE(sequence_is_after(10 + 32767, 10));
  EXPECT_FALSE(sequence_is_after(10 + 32768, 10));
  EXPECT_FALSE(sequence_is_after(10, 10));
  EXPECT_FALSE(sequence_is_after(9, 10));
}

TEST_F(DecodeFixture, UnsupportedCodecAndCorruptOpusKeepNothing) {
  auto r = feed(sdp::VoiceCodec::TelephoneEvent, 1, Bytes(4, 0));
  EXPECT_EQ(r.error, "unsupported negotiated voice codec: TelephoneEvent");
  EXPECT_TRUE(out.empty());
  const Bytes corrupt{0x0B, 0xFF, 0xFF, 0xFF, 0xFF};  // a code-3 packet with an impossible frame count
  r = feed(sdp::VoiceCodec::Opus, 2, corrupt);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("opus decode: opus_decode: ", 0), 0u) << *r.error;
  EXPECT_TRUE(out.empty());
}

struct OpusFixture : DecodeFixture {
  std::vector<Bytes> packets;  // packets[i] encodes frame i
  void SetUp() override {
    VoiceCodecState encoder;
    EncodedPayload buffer{};
    for (int f = 0; f < 30; ++f) {
      PcmFrame frame{};
      for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * (f * 320 + i) / 16000.0));
      }
      auto size = encode_voice_frame(sdp::VoiceCodec::Opus, frame, encoder, buffer);
      ASSERT_TRUE(size);
      packets.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
    }
  }
};

TEST_F(OpusFixture, OneLostPacketIsFilledByFecAlone) {
  std::uint32_t plc = 0;
  for (std::uint16_t seq : {5, 7}) plc += feed(sdp::VoiceCodec::Opus, seq, packets[seq]).plc_frames;
  EXPECT_EQ(plc, 0u);
  EXPECT_EQ(out.size(), 3 * 320u);
}

TEST_F(OpusFixture, LongerGapsAreConcealedUpToFourFrames) {
  struct Case {
    std::vector<std::uint16_t> sequences;
    std::uint32_t plc;
    std::size_t frames;
  };
  const Case cases[] = {
      {{5, 8}, 2, 4},
      {{5, 15}, 4, 6},
      {{10, 12, 11, 13}, 0, 4},
      {{10, 11, 11}, 0, 2},
  };
  for (const Case& c : cases) {
    state = VoiceCodecState{};
    last.reset();
    out.clear();
    std::uint32_t plc = 0;
    for (auto seq : c.sequences) plc += feed(sdp::VoiceCodec::Opus, seq, packets[seq]).plc_frames;
    EXPECT_EQ(plc, c.plc);
    EXPECT_EQ(out.size(), c.frames * 320u);
  }
}

TEST_F(OpusFixture, NoConcealmentWhenTheGapIsExcused) {
  feed(sdp::VoiceCodec::Opus, 5, packets[5]);
  const auto r = decode_audio_packet(state, sdp::VoiceCodec::Opus, 9, packets[9], 5, false, out);
  EXPECT_EQ(r.plc_frames, 0u);
  EXPECT_EQ(out.size(), 2 * 320u);
}

TEST_F(OpusFixture, AnEmptyPayloadIsDecodedAsALostFrame) {
  feed(sdp::VoiceCodec::Opus, 1, packets[1]);
  EXPECT_FALSE(feed(sdp::VoiceCodec::Opus, 2, {}).error);
  EXPECT_EQ(out.size(), 320u + opus_max_decode_samples);
}

TEST(DeliverDecodedAudio, ChunksFramesAndSumsEnergy) {
  PlayoutQueue queue(20);
  LevelMeter meter;
  Samples samples(700, -32768);
  samples[0] = 5;
  const auto energy = deliver_decoded_audio(samples, meter, queue, PlayoutQueue::Instant{});
  EXPECT_EQ(energy, 699ull * 32768 + 5);
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_NEAR(meter.read().level, 1.0f, 1e-3);
}

TEST(AudioLevel, FullScaleSineAndMeterFallOff) {
  Samples sine(320);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<std::int16_t>(32767 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0));
  }
  EXPECT_NEAR(audio_level(sine), 0.94f, 0.005f);
  EXPECT_EQ(audio_level(Samples(320, 0)), 0.0f);
  LevelMeter meter;
  meter.update(0.5f, {});
  meter.update(0.0f, {});
  EXPECT_FLOAT_EQ(meter.read().level, 0.425f);
  meter.update(0.019f / 0.85f - 0.001f, {});
  for (int i = 0; i < 40; ++i) meter.update(0.0f, {});
  EXPECT_EQ(meter.read().level, 0.0f);
  meter.reset();
  EXPECT_FALSE(meter.read().updated_at);
}

TEST(LevelMeter, KeepsTheLevelEachOfTheLastFourQuarterSecondsEndedOn) {
  using namespace std::chrono_literals;
  const LevelMeter::Instant start{10s};
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, float>> updates;  // after start
    std::chrono::milliseconds asked_at;                                  // after start
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"one update a quarter: each quarter's own, oldest first",
       {{0ms, 0.1f}, {250ms, 0.2f}, {500ms, 0.3f}, {750ms, 0.4f}}, 1000ms, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"the quarter's last update counts, with the fall-off; the quarter in progress does not",
       {{0ms, 0.2f}, {240ms, 0.9f}, {260ms, 0.5f}, {1010ms, 1.0f}}, 1010ms, {0.9f, 0.9f * 0.85f, 0.0f, 0.0f}},
      {"quarters without an update read silence", {{100ms, 0.6f}}, 1000ms, {0.6f, 0.0f, 0.0f, 0.0f}},
      {"a second later the old levels are gone, not read again", {{0ms, 0.1f}, {250ms, 0.2f}}, 2000ms,
       {0.0f, 0.0f, 0.0f, 0.0f}},
      {"asked inside a quarter: the four whole ones before", {{750ms, 0.3f}, {1000ms, 0.4f}}, 1300ms,
       {0.0f, 0.0f, 0.3f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelMeter meter;
    for (const auto& [at, level] : c.updates) meter.update(level, start + at);
    const auto quarters = meter.quarters(start + c.asked_at);
    for (std::size_t i = 0; i < quarters.size(); ++i) EXPECT_FLOAT_EQ(quarters[i], c.expected[i]) << "quarter " << i;
  }
  LevelMeter meter;
  meter.update(0.7f, start);
  meter.reset();
  EXPECT_EQ(meter.quarters(start + 250ms), (std::array<float, 4>{}));
}

}  // namespace
}  // namespace vyn::media
