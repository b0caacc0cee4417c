#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/sdp/voice_codec.hpp"

namespace vyn::sdp {

// One payload type of an audio stream, as a session description names it. The media
// catalogue fills the same record for the local codecs.
struct SdpCodec {
    std::string name;                 // encoding name, case as written
    std::optional<std::string> fmtp;  // format parameters; empty text is not none
    std::uint32_t clock_rate = 8000;
    VoiceCodec kind = VoiceCodec::Other;  // Other: no codec of ours
    std::uint8_t payload_type = 0;
    std::uint8_t channels = 1;

    bool operator==(const SdpCodec&) const = default;
};

}  // namespace vyn::sdp
