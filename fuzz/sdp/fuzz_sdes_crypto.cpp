// Far-end SDP bodies through the negotiation reader, which also reads SDES keys.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/runtime/base64.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdes_crypto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto media = vyn::sdp::negotiate_sdes_crypto(text); media && media->srtp) {
        const auto lengths = vyn::sdp::srtp_key_lengths(media->srtp->suite);
        if (media->srtp->master_key.size() != lengths.master_key ||
            media->srtp->master_salt.size() != lengths.master_salt || !media->crypto_tag) {
            std::abort();
        }
    }
    (void)vyn::sdp::parse_sdes_crypto_attribute(text);
    // Canonical Base64 has exactly one spelling.
    if (const auto bytes = vyn::runtime::decode_base64(text)) {
        if (vyn::runtime::encode_base64(*bytes) != text) {
            std::abort();
        }
    }
    return 0;
}
