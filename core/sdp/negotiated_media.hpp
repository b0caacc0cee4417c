#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/srtp_keying_material.hpp"

namespace vyn::sdp {

// What a far-end body says about the audio it wants: where to send, under which
// payload type and codec, whether the profile is secure, and the far end's SDES key.
struct NegotiatedMedia {
    std::optional<account::SrtpKeyingMaterial> srtp;
    // Tag of the crypto line that gave `srtp`; an answer's crypto line must repeat it.
    std::optional<std::uint32_t> crypto_tag;
    std::string remote_address;
    std::uint16_t remote_port = 0;
    std::string codec_name;
    std::uint8_t payload_type = 0;
    bool savp = false;
    // The audio section's a=rtcp attribute: the port, and the address when it names one.
    std::optional<std::uint16_t> remote_rtcp_port;
    std::optional<std::string> remote_rtcp_address;
    // The audio section carries a=rtcp-mux (RTCP on the RTP port, once both sides say so).
    bool rtcp_mux = false;

    bool operator==(const NegotiatedMedia&) const = default;
};

// None when the body lacks an audio line with a port and payload type, lacks an IPv4
// connection address, or holds an rtpmap line without a readable payload type.
// Policy (whether a key is required) is the caller's.
//
// Of the crypto lines that yield a key, the first AES_CM_128_HMAC_SHA1_80 line wins,
// since it is the only suite we can run; without one, the first usable line of any
// suite is taken so that the caller still meets the suite refusal.
std::optional<NegotiatedMedia> negotiate_sdes_crypto(std::string_view body);

}  // namespace vyn::sdp
