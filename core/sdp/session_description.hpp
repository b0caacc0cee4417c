#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sdp/sdp_codec.hpp"

namespace vyn::sdp {

// The audio part of one far-end SDP body.
struct SessionDescription {
    std::optional<std::string> connection_address;
    std::optional<std::uint16_t> media_port;
    std::string profile = "RTP/AVP";
    std::vector<SdpCodec> codecs;  // one per payload type of the audio media line, in order

    bool operator==(const SessionDescription&) const = default;
};

// A tolerant reader: it never fails; what it cannot read is left out.
SessionDescription parse_sdp_media(std::string_view body);

}  // namespace vyn::sdp
