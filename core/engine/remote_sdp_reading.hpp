#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/sdp/negotiated_media.hpp"

namespace vyn::engine {

// What a call's far-end SDP says, read once per text: the inbound poll re-applies it
// several times a second through a whole call, and the text rarely changes.
struct RemoteSdpReading {
    std::string sdp;
    bool holds = false;
    std::optional<sdp::NegotiatedMedia> negotiated;
    std::optional<std::uint8_t> telephone_event_payload_type;
};

// Reads `sdp` as refresh_call_media applies it.
RemoteSdpReading read_remote_sdp(std::string sdp);

}  // namespace vyn::engine
