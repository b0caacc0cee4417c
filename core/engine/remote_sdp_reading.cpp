#include "core/engine/remote_sdp_reading.hpp"

#include <utility>

#include "core/engine/media_updates.hpp"
#include "core/sdp/session_description.hpp"

namespace vyn::engine {

RemoteSdpReading read_remote_sdp(std::string sdp) {
    RemoteSdpReading reading;
    reading.holds = remote_sdp_holds(sdp);
    reading.negotiated = sdp::negotiate_sdes_crypto(sdp);
    if (reading.negotiated) {
        for (const auto& codec : sdp::parse_sdp_media(sdp).codecs) {
            if (codec.kind == media::VoiceCodec::TelephoneEvent) {
                reading.telephone_event_payload_type = codec.payload_type;
                break;
            }
        }
    }
    reading.sdp = std::move(sdp);
    return reading;
}

}  // namespace vyn::engine
