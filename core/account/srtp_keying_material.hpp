#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vyn::account {

// The JSON words have no underscore before the key length; the SDP names do.
enum class SrtpSuite : std::uint8_t {
    AES_CM128_HMAC_SHA1_80,
    AES_CM128_HMAC_SHA1_32,
    AEAD_AES128_GCM,
    AEAD_AES256_GCM,
};

// "AES_CM128_HMAC_SHA1_80", ...: the record's JSON form only.
std::string_view srtp_suite_word(SrtpSuite suite);
// "AES_CM_128_HMAC_SHA1_80", ...: what SDP bodies carry and reports show.
std::string_view srtp_suite_sdp_name(SrtpSuite suite);
std::optional<SrtpSuite> srtp_suite_from_sdp_name(std::string_view name);

// One SDES key. Lengths are checked by the key derivation, not here; the lifetime and
// the MKI travel with the key and are otherwise unused.
struct SrtpKeyingMaterial {
    SrtpSuite suite = SrtpSuite::AES_CM128_HMAC_SHA1_80;
    std::vector<std::uint8_t> master_key;
    std::vector<std::uint8_t> master_salt;
    std::optional<std::uint64_t> lifetime_packets;
    std::optional<std::vector<std::uint8_t>> mki;

    bool operator==(const SrtpKeyingMaterial&) const = default;
};

}  // namespace vyn::account
