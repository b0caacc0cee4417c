#pragma once

// Turns received audio payloads into 16 kHz samples: concealment of gaps, G.711
// expansion with interpolation, and Opus decoding with in-band FEC.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/media/level_meter.hpp"
#include "core/media/playout_queue.hpp"
#include "core/media/voice_codec_state.hpp"

namespace vyn::media {

inline constexpr std::size_t max_concealed_frames = 4;
inline constexpr std::size_t opus_max_decode_samples = 1920;  // 120 ms at 16 kHz

struct AudioDecodeResult {
  std::uint32_t plc_frames = 0;
  // Set when the packet could not be decoded; it and its concealment frames are dropped.
  std::optional<std::string> error;
};

// Whether a packet with this sequence number comes after the last audio packet: (s - L)
// mod 65536 in 1..32767. Packets that do not are replays or late, and are not played.
bool sequence_is_after(std::uint16_t sequence, std::uint16_t last);

// Decodes one audio packet, preceded by up to 4 concealment frames for the gap since
// last_sequence when `conceal` holds, appending the samples to out.
AudioDecodeResult decode_audio_packet(VoiceCodecState& state, sdp::VoiceCodec codec, std::uint16_t sequence,
                                      std::span<const std::uint8_t> payload,
                                      std::optional<std::uint16_t> last_sequence, bool conceal,
                                      std::vector<std::int16_t>& out);

// Normal Opus decoding of a payload (an empty one is a lost frame), preceded by the FEC
// frame it carries when exactly the packet before it was missed.
std::expected<void, std::string> opus_decode_packet(VoiceCodecState& state, std::span<const std::uint8_t> payload,
                                                    std::uint16_t sequence, std::vector<std::int16_t>& out);

// Hands decoded samples to the playout queue in chunks of at most 320, feeding the
// receive level meter with each. Returns the sum of absolute sample values.
std::uint64_t deliver_decoded_audio(std::span<const std::int16_t> samples, LevelMeter& meter, PlayoutQueue& playout,
                                    PlayoutQueue::Instant now);

}  // namespace vyn::media
