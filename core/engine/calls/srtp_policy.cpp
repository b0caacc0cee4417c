#include "core/engine/calls/srtp_policy.hpp"

namespace vyn::engine {

using account::MediaSecurityMode;
using account::TransportKind;
using media::SrtpOfferMode;

std::expected<SrtpOfferMode, std::string> dial_srtp_mode(MediaSecurityMode policy, TransportKind registrar_transport) {
    const bool tls = registrar_transport == TransportKind::tls;
    switch (policy) {
        case MediaSecurityMode::cleartext_only: return SrtpOfferMode::None;
        case MediaSecurityMode::sdes_srtp:
            if (!tls) {
                return std::unexpected(std::string(kSrtpNeedsTlsText));
            }
            return SrtpOfferMode::Required;
        case MediaSecurityMode::sdes_srtp_optional: return tls ? SrtpOfferMode::Optional : SrtpOfferMode::None;
    }
    return SrtpOfferMode::None;
}

std::expected<SrtpOfferMode, SrtpRefusal> answer_srtp_mode(MediaSecurityMode policy, TransportKind registrar_transport,
                                                          bool caller_keys, bool caller_savp) {
    const bool tls = registrar_transport == TransportKind::tls;
    const SrtpOfferMode by_profile = caller_savp ? SrtpOfferMode::Required : SrtpOfferMode::Optional;
    switch (policy) {
        case MediaSecurityMode::cleartext_only: return SrtpOfferMode::None;
        case MediaSecurityMode::sdes_srtp:
            if (!tls) {
                return std::unexpected(SrtpRefusal{std::string(kSrtpNeedsTlsText), false});
            }
            if (!caller_keys) {
                return std::unexpected(SrtpRefusal{std::string(kSrtpCallerOfferedNoneText), true});
            }
            return by_profile;
        case MediaSecurityMode::sdes_srtp_optional: return (tls && caller_keys) ? by_profile : SrtpOfferMode::None;
    }
    return SrtpOfferMode::None;
}

bool dial_answer_lacks_required_keys(SrtpOfferMode mode, bool answer_has_keys) {
    return mode == SrtpOfferMode::Required && !answer_has_keys;
}

}  // namespace vyn::engine
