#pragma once

// Which telephone-event format a call's description puts in force, and its record in the
// session: its payload type, and the clock its event durations count in.

#include <cstdint>
#include <optional>
#include <span>

#include "core/sdp/sdp_codec.hpp"
#include "core/sdp/voice_codec.hpp"

namespace vyn::media {

struct MediaShared;

struct TelephoneEventFormat {
  std::uint8_t payload_type = 0;
  std::uint32_t clock_rate = 8000;
  bool operator==(const TelephoneEventFormat&) const = default;
};

// Among a description's formats: the first telephone-event at the clock of the audio
// codec in force, else the first telephone-event; none when it lists none.
std::optional<TelephoneEventFormat> telephone_event_in_force(std::span<const sdp::SdpCodec> codecs,
                                                             sdp::VoiceCodec audio);

// Records the format in force. None: no digit goes out (queued ones are dropped) and
// the digit command refuses digits.
void set_telephone_event_format(MediaShared& shared, std::optional<TelephoneEventFormat> format);

}  // namespace vyn::media
