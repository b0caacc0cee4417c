#pragma once

// Reading one SDES crypto attribute (RFC 4568) of a far-end body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/account/srtp_keying_material.hpp"

namespace vyn::sdp {

// Trimmed, ASCII upper-cased, then compared whole with the four SDP names.
std::optional<account::SrtpSuite> parse_srtp_suite_name(std::string_view token);

struct SrtpKeyLengths {
    std::size_t master_key;
    std::size_t master_salt;
};
SrtpKeyLengths srtp_key_lengths(account::SrtpSuite suite);

// One crypto attribute that yielded a key.
struct SdesCryptoLine {
    std::uint32_t tag = 0;
    account::SrtpKeyingMaterial keying;  // never with a lifetime or an MKI
};

// `attribute` is the text after "a=crypto:" (or "crypto:"). None when the line does
// not yield a key: bad tag, unknown suite, no "inline:" key, a key that is not
// canonical Base64 or is shorter than the suite needs.
std::optional<SdesCryptoLine> parse_sdes_crypto_attribute(std::string_view attribute);

}  // namespace vyn::sdp
