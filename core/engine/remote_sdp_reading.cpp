#include "core/engine/remote_sdp_reading.hpp"

#include <utility>

#include "core/engine/media_updates.hpp"
#include "core/sdp/session_description.hpp"

namespace vyn::engine {


RemoteSdpReading read_remote_sdp(std::string sdp, std::optional<std::string> answered) {
    RemoteSdpReading reading;
    reading.holds = remote_sdp_holds(sdp);
    reading.negotiated = sdp::negotiate_sdes_crypto(sdp);
    if (reading.negotiated) {
        // The offer lists what the far end could take, in its order; the answer what both
        // sides send and receive with (RFC 3264 section 6.1).
        const std::string_view formats = answered ? std::string_view(*answered) : std::string_view(sdp);
        if (answered) {
            if (const auto ours = sdp::negotiate_sdes_crypto(*answered)) {
                reading.negotiated->codec_name = ours->codec_name;
                reading.negotiated->payload_type = ours->payload_type;
            }
        }
        reading.telephone_event = media::telephone_event_in_force(
            sdp::parse_sdp_media(formats).codecs, sdp::parse_codec_name(reading.negotiated->codec_name));
    }
    reading.sdp = std::move(sdp);
    reading.answered = std::move(answered);
    return reading;
}

}  // namespace vyn::engine
