#include "core/media/voice_codec_state.hpp"

#include <opus.h>

#include <algorithm>
#include <fmt/format.h>

#include "core/media/g711.hpp"

namespace vyn::media {
namespace {

std::expected<OpusEncoderHandle, std::string> create_opus_encoder(const VoiceCodecState& state) {
  int error = OPUS_OK;
  OpusEncoderHandle encoder(opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error));
  if (error != OPUS_OK || !encoder) {
    return std::unexpected("opus encoder: " + opus_library_error("opus_encoder_create", error));
  }
  const auto bitrate = static_cast<opus_int32>(std::min<std::uint32_t>(state.bitrate, 2147483647u));
  const auto loss = static_cast<opus_int32>(std::max<std::uint32_t>(state.packet_loss_percent, 10));
  // Each control runs only when the ones before it succeeded.
  const auto check = [](int result, const char* prefix, const char* function) -> std::expected<void, std::string> {
    if (result != OPUS_OK) {
      return std::unexpected(std::string(prefix) + opus_library_error(function, result));
    }
    return {};
  };
  OpusEncoder* e = encoder.get();
  std::expected<void, std::string> ok =
      check(opus_encoder_ctl(e, OPUS_SET_BITRATE(bitrate)), "opus bitrate: ", "opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)");
  if (ok) ok = check(opus_encoder_ctl(e, OPUS_SET_VBR(1)), "opus vbr: ", "opus_encoder_ctl(OPUS_SET_VBR_REQUEST)");
  if (ok)
    ok = check(opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5)), "opus complexity: ",
               "opus_encoder_ctl(OPUS_SET_COMPLEXITY_REQUEST)");
  if (ok)
    ok = check(opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1)), "opus fec: ", "opus_encoder_ctl(OPUS_SET_INBAND_FEC_REQUEST)");
  if (ok) ok = check(opus_encoder_ctl(e, OPUS_SET_DTX(0)), "opus dtx: ", "opus_encoder_ctl(OPUS_SET_DTX_REQUEST)");
  if (ok)
    ok = check(opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(loss)), "opus loss: ",
               "opus_encoder_ctl(OPUS_SET_PACKET_LOSS_PERC_REQUEST)");
  if (!ok) {
    return std::unexpected(ok.error());
  }
  return encoder;
}

}  // namespace

VoiceCodecState::VoiceCodecState(std::uint32_t bitrate_bps) : bitrate(bitrate_bps) {}

void set_opus_packet_loss(VoiceCodecState& state, std::uint32_t percent) {
  if (percent == state.packet_loss_percent) {
    return;
  }
  state.packet_loss_percent = percent;
  if (state.opus_encoder) {
    opus_encoder_ctl(state.opus_encoder.get(), OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(percent)));
  }
}

std::expected<std::size_t, std::string> encode_voice_frame(sdp::VoiceCodec codec, std::span<const std::int16_t> samples,
                                                           VoiceCodecState& state, EncodedPayload& out) {
  switch (codec) {
    case sdp::VoiceCodec::Pcmu:
    case sdp::VoiceCodec::Pcma: {
      std::array<std::int16_t, max_encoded_payload> narrow{};
      const std::size_t count = std::min(samples.size() / 2, narrow.size());
      g711_downsample(state.downsampler, samples.first(count * 2), std::span(narrow).first(count));
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = codec == sdp::VoiceCodec::Pcmu ? mulaw_encode(narrow[i]) : alaw_encode(narrow[i]);
      }
      return count;
    }
    case sdp::VoiceCodec::Opus: {
      if (samples.size() != frame_samples) {
        return std::unexpected(
            fmt::format("Opus audio frame length {} is not {} samples", samples.size(), frame_samples));
      }
      if (!state.opus_encoder) {
        auto created = create_opus_encoder(state);
        if (!created) {
          return std::unexpected(created.error());
        }
        state.opus_encoder = std::move(*created);
      }
      const opus_int32 written = opus_encode(state.opus_encoder.get(), samples.data(), static_cast<int>(frame_samples),
                                             out.data(), static_cast<opus_int32>(out.size()));
      if (written < 0) {
        return std::unexpected("opus encode: " + opus_library_error("opus_encode", written));
      }
      return std::min<std::size_t>(static_cast<std::size_t>(written), out.size());
    }
    case sdp::VoiceCodec::TelephoneEvent:
    case sdp::VoiceCodec::Other:
      break;
  }
  return std::unexpected(fmt::format("unsupported negotiated voice codec: {}", sdp::voice_codec_name(codec)));
}

}  // namespace vyn::media
