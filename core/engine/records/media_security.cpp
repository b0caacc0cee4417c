/*
 * Derives the media protection to report from installed keys and the account's mode, and gives its
 * label, display check and JSON form. Policy and fact stay apart: an SRTP mode without keys is
 * reported with active_encryption false.
 */
#include "core/engine/records/media_security.hpp"

#include "core/engine/records/status_json.hpp"
#include "core/json/writer.hpp"

namespace vyn::engine {

MediaSecurityCapability media_security_capability(bool keys_installed,
                                                  std::optional<account::MediaSecurityMode> account_mode) {
    using account::MediaSecurityMode;
    // Installed keys outrank the account's mode, so this test comes first and holds even for a
    // cleartext-only account or none.
    if (keys_installed) {
        return {MediaSecurityMode::sdes_srtp, true, true, std::string(kSrtpActiveReason)};
    }
    if (!account_mode || *account_mode == MediaSecurityMode::cleartext_only) {
        // The struct's defaults are the cleartext answer, including kCleartextReason.
        return {};
    }
    return {*account_mode, true, false, std::string(kSdesAwaitingReason)};
}

std::string_view media_security_label_for(account::MediaSecurityMode mode) {
    switch (mode) {
        case account::MediaSecurityMode::cleartext_only: return "cleartext-rtp";
        case account::MediaSecurityMode::sdes_srtp: return "sdes-srtp";
        case account::MediaSecurityMode::sdes_srtp_optional: return "sdes-srtp-optional";
    }
    // Reached just for a value outside the enum; it gets the label that claims no encryption.
    return "cleartext-rtp";
}

bool may_show_encrypted(const MediaSecurityCapability& capability) {
    // Both must hold: an sdes_srtp account still waiting for keys yields false.
    return capability.active_encryption && capability.state != account::MediaSecurityMode::cleartext_only;
}

std::string media_security_capability_to_json(const MediaSecurityCapability& capability) {
    json::Writer w(json::Style::compact);
    write_media_security_value(w, capability);
    return std::move(w).take();
}

}  // namespace vyn::engine
