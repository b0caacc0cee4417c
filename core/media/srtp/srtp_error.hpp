#pragma once

#include <cstdint>
#include <string_view>

namespace vyn::media {

enum class SrtpError : std::uint8_t {
    UnsupportedSuite,
    PacketTooShort,
    AuthenticationFailed,
    KeyDerivationFailed,
};

std::string_view srtp_error_text(SrtpError error);

}  // namespace vyn::media
