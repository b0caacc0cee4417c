#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/account/srtp_keying_material.hpp"

namespace vyn::sdp {

// One payload type of our own media line and the codec name it was built from.
struct LocalPayloadEntry {
    std::uint8_t payload_type = 0;
    std::string codec_name;

    bool operator==(const LocalPayloadEntry&) const = default;
};

// Our own SDP body of a call and what it was made from. A media session keeps one;
// re-offers are derived from it. Copies are deep.
struct LocalDescription {
    // The key the body's a=crypto line announces; none without such a line.
    std::optional<account::SrtpKeyingMaterial> sdes_keying;
    std::string sdp_text;  // CRLF line ends, ending with CRLF
    std::string local_address;
    std::vector<LocalPayloadEntry> payload_entries;
    std::uint16_t local_rtp_port = 0;
    // The body says a=rtcp-mux. Ours never do (our RTCP is read on the RTP socket without
    // it), so RTCP shares the RTP address only if a body that says it is ever built.
    bool rtcp_mux = false;

    bool operator==(const LocalDescription&) const = default;
};

// One payload type to offer.
struct CodecOfferEntry {
    std::string name;  // as given, not case-folded
    std::string rtpmap_value;  // "0 PCMU/8000"
    std::optional<std::string> fmtp_value;  // "101 0-15"
    std::uint8_t payload_type = 0;

    bool operator==(const CodecOfferEntry&) const = default;
};

}  // namespace vyn::sdp
