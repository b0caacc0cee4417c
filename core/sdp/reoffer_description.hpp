#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/account/account_config.hpp"
#include "core/sdp/local_description.hpp"

namespace vyn::sdp {

// What a re-offer is made from: the media session's state, copied out under its locks.
struct ReofferSource {
    const LocalDescription& current;  // the session's description, last sent in the dialog
    account::MediaSecurityMode mode;
    bool srtp_installed;
    std::string_view local_address;  // the session's present local RTP address and port
    std::uint16_t local_rtp_port;
};

// The body of a re-offer (hold, resume, network recovery), derived from the session's
// description: a fresh SDES key when SRTP runs (crypto lines stripped and the profile
// downgraded when SDES was offered but the call runs in clear), the c=, o= and m=audio
// lines moved to the present local address and port, then, when a direction is given,
// that direction at the end of the audio section. When the result says anything the
// current body did not, its o= version is the current one + 1. The source is not
// changed.
LocalDescription reoffer_description(const ReofferSource& source,
                                     std::optional<std::string_view> direction = std::nullopt);

}  // namespace vyn::sdp
