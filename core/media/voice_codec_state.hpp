#pragma once

// Per-task codec state and the encoding of one 20 ms frame into an RTP payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/media/halfband_filter.hpp"
#include "core/media/opus_handles.hpp"
#include "core/sdp/voice_codec.hpp"

namespace vyn::media {

inline constexpr std::size_t frame_samples = 320;       // 20 ms at 16 kHz
inline constexpr std::size_t max_encoded_payload = 400;  // largest Opus payload we send
inline constexpr std::uint32_t default_opus_bitrate = 24000;

using PcmFrame = std::array<std::int16_t, frame_samples>;
using EncodedPayload = std::array<std::uint8_t, max_encoded_payload>;

// One media task's codec state. The send task uses the down-sampler, the encoder and the
// loss percentage; the receive task the interpolator, the decoder and the concealment
// fields.
struct VoiceCodecState {
  explicit VoiceCodecState(std::uint32_t bitrate_bps = default_opus_bitrate);

  HalfBandFilter downsampler;
  HalfBandFilter interpolator;
  // Receive side: output of the last decoded G.711 packet (16 kHz), the concealment source.
  std::vector<std::int16_t> last_g711_frame;
  bool has_last_g711_frame = false;
  float conceal_gain = 1.0f;
  OpusEncoderHandle opus_encoder;
  OpusDecoderHandle opus_decoder;
  std::uint32_t packet_loss_percent = 0;
  std::uint32_t bitrate;
  std::optional<std::uint16_t> fec_sequence;
};

// Encodes one frame for the codec into out and returns the payload length, or the error
// text.
std::expected<std::size_t, std::string> encode_voice_frame(sdp::VoiceCodec codec, std::span<const std::int16_t> samples,
                                                           VoiceCodecState& state, EncodedPayload& out);

// Applies a new Opus packet-loss percentage to the state (and its encoder, once made).
void set_opus_packet_loss(VoiceCodecState& state, std::uint32_t percent);

}  // namespace vyn::media
