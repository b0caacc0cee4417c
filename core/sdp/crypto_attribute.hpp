#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/srtp_keying_material.hpp"

namespace vyn::sdp {

// The tag of the crypto line in every offer we make.
inline constexpr std::uint32_t kOfferCryptoTag = 1;

struct CryptoAttribute {
    std::uint32_t tag = kOfferCryptoTag;
    account::SrtpSuite suite = account::SrtpSuite::AES_CM128_HMAC_SHA1_80;
    std::string key_params;  // the text after "inline:"
    std::vector<std::string> session_params;
};

// "a=crypto:<tag> <suite> inline:<key params>[ <session param>...]", no line end.
std::string format_crypto_attribute(const CryptoAttribute& attribute);

// The inline key parameters of our own keys: Base64 of the master key followed by the
// master salt; no lifetime, no MKI.
std::string sdes_key_params(const account::SrtpKeyingMaterial& keying);

// A fresh AES_CM_128_HMAC_SHA1_80 key: 16 random key bytes and 14 random salt bytes.
account::SrtpKeyingMaterial generate_sdes_keying();

}  // namespace vyn::sdp
