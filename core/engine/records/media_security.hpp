#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/account/account_config.hpp"

namespace vyn::engine {

inline constexpr std::string_view kCleartextReason =
    "softphone media path cleartext until SRTP keys install; KTR-0020 platform path closed";
inline constexpr std::string_view kSdesAwaitingReason =
    "SDES-SRTP (RFC 4568) policy enabled \u2014 awaiting key install for active encryption";
inline constexpr std::string_view kSrtpActiveReason = "SRTP AES_CM_128_HMAC_SHA1_80 active on media path";

// The media protection in force, engine-wide or for one call.
struct MediaSecurityCapability {
    account::MediaSecurityMode state = account::MediaSecurityMode::cleartext_only;
    bool turn_relay_available = false;
    bool active_encryption = false;
    std::string reason{kCleartextReason};

    bool operator==(const MediaSecurityCapability&) const = default;
};

// From the facts the engine holds: whether any session has SRTP keys installed, else the
// account's mode (nothing without an account).
MediaSecurityCapability media_security_capability(bool keys_installed,
                                                  std::optional<account::MediaSecurityMode> account_mode);

// "cleartext-rtp", "sdes-srtp", "sdes-srtp-optional".
std::string_view media_security_label_for(account::MediaSecurityMode mode);
bool may_show_encrypted(const MediaSecurityCapability& capability);

// {"state","turn_relay_available","active_encryption","reason"} without blanks.
std::string media_security_capability_to_json(const MediaSecurityCapability& capability);

}  // namespace vyn::engine
