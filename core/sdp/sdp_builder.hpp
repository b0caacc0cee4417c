#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/account_config.hpp"
#include "core/account/srtp_keying_material.hpp"
#include "core/sdp/crypto_attribute.hpp"
#include "core/sdp/local_description.hpp"

namespace vyn::sdp {

// Builds our SDP body: one audio stream, "a=sendrecv", the entries' rtpmap and fmtp
// lines and, unless the mode is cleartext_only, one crypto line carrying `keying`
// (fresh keying when none is given). The session id and version are the wall-clock
// seconds of the installed runtime clock modulo 10^9. Never fails.
//
// `crypto_tag` is 1 for offers; an answer repeats the tag of the far end's chosen line.
LocalDescription build_sdp(std::string_view user_name, std::string_view local_address,
                           std::uint16_t local_rtp_port, std::vector<CodecOfferEntry> entries,
                           account::MediaSecurityMode mode,
                           std::optional<account::SrtpKeyingMaterial> keying,
                           std::uint32_t crypto_tag = kOfferCryptoTag);

// Our RTCP arrives on the RTP socket, and we share no rtcp-mux with the far end, so the
// body names the RTP port as the RTCP port (RFC 3605): a far end that keeps RTCP apart
// would otherwise send it to the next port up, where nothing listens. Empty for port 0.
std::string rtcp_port_line(std::uint16_t local_rtp_port);

// The user name of the o= line: RFC 4566 asks for "-" when there is none that fits.
std::string sdp_origin_user(std::string_view user_name);

// The session id (and first version) for a body built now.
std::uint64_t sdp_session_id_now();

}  // namespace vyn::sdp
