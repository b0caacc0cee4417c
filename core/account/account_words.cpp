#include "core/account/account_config.hpp"

namespace vyn::account {

std::string_view transport_kind_word(TransportKind kind) {
    switch (kind) {
        case TransportKind::udp: return "udp";
        case TransportKind::tcp: return "tcp";
        case TransportKind::tls: return "tls";
        case TransportKind::wss: return "wss";
    }
    return "udp";
}

std::string_view transport_kind_display(TransportKind kind) {
    switch (kind) {
        case TransportKind::udp: return "Udp";
        case TransportKind::tcp: return "Tcp";
        case TransportKind::tls: return "Tls";
        case TransportKind::wss: return "Wss";
    }
    return "Udp";
}

std::string_view media_security_mode_word(MediaSecurityMode mode) {
    switch (mode) {
        case MediaSecurityMode::cleartext_only: return "cleartext_only";
        case MediaSecurityMode::sdes_srtp: return "sdes_srtp";
        case MediaSecurityMode::sdes_srtp_optional: return "sdes_srtp_optional";
    }
    return "cleartext_only";
}

std::string_view codec_preference_word(CodecPreference preference) {
    switch (preference) {
        case CodecPreference::automatic: return "auto";
        case CodecPreference::opus: return "opus";
        case CodecPreference::g711: return "g711";
    }
    return "auto";
}

}  // namespace vyn::account
