#include "core/media/srtp/srtp_error.hpp"

namespace vyn::media {

std::string_view srtp_error_text(SrtpError error) {
    switch (error) {
        case SrtpError::UnsupportedSuite: return "unsupported SRTP suite for session crypto";
        case SrtpError::PacketTooShort: return "packet too short for SRTP";
        case SrtpError::AuthenticationFailed: return "SRTP authentication failed";
        case SrtpError::KeyDerivationFailed: return "SRTP key derivation failed";
    }
    return "SRTP key derivation failed";
}

}  // namespace vyn::media
