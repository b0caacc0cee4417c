#include "core/media/receive_decoding.hpp"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "core/media/g711.hpp"

namespace vyn::media {
namespace {

std::expected<void, std::string> ensure_decoder(VoiceCodecState& state) {
  if (state.opus_decoder) {
    return {};
  }
  int error = OPUS_OK;
  OpusDecoderHandle decoder(opus_decoder_create(16000, 1, &error));
  if (error != OPUS_OK || !decoder) {
    return std::unexpected("opus decoder: " + opus_library_error("opus_decoder_create", error));
  }
  state.opus_decoder = std::move(decoder);
  return {};
}

void append(std::vector<std::int16_t>& out, std::span<const std::int16_t> samples) {
  out.insert(out.end(), samples.begin(), samples.end());
}

// One lost Opus frame from the decoder's own concealment.
std::expected<void, std::string> opus_conceal_frame(VoiceCodecState& state, std::vector<std::int16_t>& out) {
  if (auto made = ensure_decoder(state); !made) {
    return made;
  }
  std::array<std::int16_t, frame_samples> frame{};
  const int got = opus_decode(state.opus_decoder.get(), nullptr, 0, frame.data(), static_cast<int>(frame_samples), 0);
  if (got < 0) {
    return std::unexpected("opus conceal: " + opus_library_error("opus_decode", got));
  }
  append(out, std::span(frame).first(std::min<std::size_t>(static_cast<std::size_t>(got), frame_samples)));
  return {};
}

// The FEC frame carried by payload for the packet before it; false when there is none.
bool opus_fec_frame(VoiceCodecState& state, std::span<const std::uint8_t> payload, std::vector<std::int16_t>& out) {
  std::array<std::int16_t, frame_samples> frame{};
  const int got = opus_decode(state.opus_decoder.get(), payload.empty() ? nullptr : payload.data(),
                              static_cast<opus_int32>(payload.size()), frame.data(), static_cast<int>(frame_samples), 1);
  if (got < 0) {
    return false;
  }
  append(out, std::span(frame).first(std::min<std::size_t>(static_cast<std::size_t>(got), frame_samples)));
  return true;
}

std::expected<void, std::string> opus_decode_normal(VoiceCodecState& state, std::span<const std::uint8_t> payload,
                                                    std::vector<std::int16_t>& out) {
  // Not zeroed: the decoder writes the samples it returns, and only those are read.
  std::array<std::int16_t, opus_max_decode_samples> pcm;
  const int got = opus_decode(state.opus_decoder.get(), payload.empty() ? nullptr : payload.data(),
                              static_cast<opus_int32>(payload.size()), pcm.data(),
                              static_cast<int>(opus_max_decode_samples), 0);
  if (got < 0) {
    return std::unexpected("opus decode: " + opus_library_error("opus_decode", got));
  }
  append(out, std::span(pcm).first(std::min<std::size_t>(static_cast<std::size_t>(got), opus_max_decode_samples)));
  return {};
}

bool fec_applies(const VoiceCodecState& state, std::uint16_t sequence) {
  return state.fec_sequence && static_cast<std::uint16_t>(*state.fec_sequence + 2) == sequence;
}

std::string unsupported(sdp::VoiceCodec codec) {
  return fmt::format("unsupported negotiated voice codec: {}", sdp::voice_codec_name(codec));
}

// G.711 concealment: the last decoded frame at a falling gain.
std::expected<void, std::string> g711_conceal_frame(VoiceCodecState& state, std::vector<std::int16_t>& out) {
  if (!state.has_last_g711_frame) {
    return std::unexpected("no frame to conceal from yet");
  }
  state.conceal_gain *= 0.7f;
  for (const std::int16_t s : state.last_g711_frame) {
    const float v = std::clamp(static_cast<float>(s) * state.conceal_gain, -32768.0f, 32767.0f);
    out.push_back(static_cast<std::int16_t>(v));  // truncates toward zero
  }
  return {};
}

std::expected<void, std::string> decode_g711(VoiceCodecState& state, sdp::VoiceCodec codec,
                                             std::span<const std::uint8_t> payload, std::vector<std::int16_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * payload.size());
  // Expand into the second half of the new room, then interpolate forward into it: each
  // input is read before its two outputs can overwrite it.
  const std::span<std::int16_t> room(out.data() + start, 2 * payload.size());
  const std::span<std::int16_t> narrow = room.subspan(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    narrow[i] = codec == sdp::VoiceCodec::Pcmu ? mulaw_decode(payload[i]) : alaw_decode(payload[i]);
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const std::int16_t x = narrow[i];
    upsample_to_16k(state.interpolator, std::span(&x, 1), room.subspan(2 * i, 2));
  }
  state.last_g711_frame.assign(room.begin(), room.end());
  state.has_last_g711_frame = true;
  state.conceal_gain = 1.0f;
  return {};
}

}  // namespace

bool sequence_is_after(std::uint16_t sequence, std::uint16_t last) {
  const auto ahead = static_cast<std::uint16_t>(sequence - last);
  return ahead != 0 && ahead < 32768;
}

std::expected<void, std::string> opus_decode_packet(VoiceCodecState& state, std::span<const std::uint8_t> payload,
                                                    std::uint16_t sequence, std::vector<std::int16_t>& out) {
  if (auto made = ensure_decoder(state); !made) {
    return made;
  }
  if (fec_applies(state, sequence)) {
    opus_fec_frame(state, payload, out);
  }
  state.fec_sequence = sequence;
  return opus_decode_normal(state, payload, out);
}

AudioDecodeResult decode_audio_packet(VoiceCodecState& state, sdp::VoiceCodec codec, std::uint16_t sequence,
                                      std::span<const std::uint8_t> payload,
                                      std::optional<std::uint16_t> last_sequence, bool conceal,
                                      std::vector<std::int16_t>& out) {
  AudioDecodeResult result;
  const std::size_t start = out.size();
  std::size_t gap = 0;
  if (conceal && last_sequence) {
    gap = static_cast<std::uint16_t>(sequence - *last_sequence - 1);
  }
  // With exactly one Opus packet missing, the FEC frame in this packet replaces the
  // concealment frame; concealment fills in only when FEC cannot.
  bool fec_done = false;
  if (codec == sdp::VoiceCodec::Opus && gap == 1 && fec_applies(state, sequence) && ensure_decoder(state)) {
    fec_done = opus_fec_frame(state, payload, out);
    if (fec_done) {
      gap = 0;
    }
  }
  const std::size_t frames = std::min(gap, max_concealed_frames);
  for (std::size_t i = 0; i < frames; ++i) {
    std::expected<void, std::string> made;
    switch (codec) {
      case sdp::VoiceCodec::Pcmu:
      case sdp::VoiceCodec::Pcma: made = g711_conceal_frame(state, out); break;
      case sdp::VoiceCodec::Opus: made = opus_conceal_frame(state, out); break;
      default: made = std::unexpected(unsupported(codec)); break;
    }
    if (!made) {
      break;  // the error would be replaced by the decode's outcome below
    }
    ++result.plc_frames;
  }
  std::expected<void, std::string> decoded;
  switch (codec) {
    case sdp::VoiceCodec::Pcmu:
    case sdp::VoiceCodec::Pcma: decoded = decode_g711(state, codec, payload, out); break;
    case sdp::VoiceCodec::Opus:
      if (fec_done) {
        state.fec_sequence = sequence;
        decoded = opus_decode_normal(state, payload, out);
      } else {
        decoded = opus_decode_packet(state, payload, sequence, out);
      }
      break;
    default: decoded = std::unexpected(unsupported(codec)); break;
  }
  if (!decoded) {
    out.resize(start);
    result.error = std::move(decoded.error());
  }
  return result;
}

std::uint64_t deliver_decoded_audio(std::span<const std::int16_t> samples, LevelMeter& meter, PlayoutQueue& playout,
                                    PlayoutQueue::Instant now) {
  std::uint64_t energy = 0;
  for (const std::int16_t s : samples) {
    energy += static_cast<std::uint64_t>(s < 0 ? -static_cast<std::int32_t>(s) : s);
  }
  std::array<float, playout_frame_samples> chunk{};
  for (std::size_t at = 0; at < samples.size(); at += playout_frame_samples) {
    const auto part = samples.subspan(at, std::min(playout_frame_samples, samples.size() - at));
    meter.update(audio_level(part), now);
    for (std::size_t i = 0; i < part.size(); ++i) {
      chunk[i] = static_cast<float>(part[i]) / 32768.0f;
    }
    playout.push(std::span(chunk).first(part.size()), now);
  }
  return energy;
}

}  // namespace vyn::media
