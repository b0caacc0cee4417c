#pragma once

// How a call's local media is keyed, from the account's media-security policy, the
// signalling transport and (for an answer) what the caller offered. Only TLS counts as
// secure signalling: SDES keys travel inside the SDP.
//
// The mode handed to prepare_local_media: None = no keys, RTP/AVP; Required = keys in an
// RTP/SAVP description, the far end must key too; Optional = keys offered in an
// RTP/AVP description, a keyless far end is accepted.

#include <expected>
#include <string>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/media/codec_catalogue.hpp"

namespace vyn::engine {

inline constexpr std::string_view kSrtpNeedsTlsText =
    "SRTP is required by policy but signalling is not over TLS; keys would travel in cleartext";
inline constexpr std::string_view kSrtpCallerOfferedNoneText = "SRTP is required by policy but the caller offered none";
inline constexpr std::string_view kSrtpPeerAnsweredWithoutText =
    "SRTP is required by policy but the peer answered without it";

// The dial's mode; fails with kSrtpNeedsTlsText for sdes_srtp off TLS.
std::expected<media::SrtpOfferMode, std::string> dial_srtp_mode(account::MediaSecurityMode policy,
                                                                account::TransportKind registrar_transport);

// Why an answer cannot key its media as the policy asks. `decline` is set when the call
// is to be refused with 488 (the caller's offer is at fault); otherwise it keeps ringing.
struct SrtpRefusal {
    std::string text;
    bool decline = false;
};

// `caller_keys`: the caller's SDP had a usable audio line with SDES keys; `caller_savp`:
// its profile names SAVP.
std::expected<media::SrtpOfferMode, SrtpRefusal> answer_srtp_mode(account::MediaSecurityMode policy,
                                                                  account::TransportKind registrar_transport,
                                                                  bool caller_keys, bool caller_savp);

// Whether an answered dial in this mode must be torn down because the 2xx carried no
// keys. A 2xx without a usable SDP counts as keyless.
bool dial_answer_lacks_required_keys(media::SrtpOfferMode mode, bool answer_has_keys);

}  // namespace vyn::engine
