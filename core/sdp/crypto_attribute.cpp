#include "core/sdp/crypto_attribute.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "core/runtime/base64.hpp"

namespace vyn::sdp {

std::string format_crypto_attribute(const CryptoAttribute& attribute) {
    auto line = fmt::format("a=crypto:{} {} inline:{}", attribute.tag,
                            account::srtp_suite_sdp_name(attribute.suite), attribute.key_params);
    for (const auto& param : attribute.session_params) {
        line += ' ';
        line += param;
    }
    return line;
}

std::string sdes_key_params(const account::SrtpKeyingMaterial& keying) {
    std::vector<std::uint8_t> bytes = keying.master_key;
    bytes.insert(bytes.end(), keying.master_salt.begin(), keying.master_salt.end());
    return runtime::encode_base64(std::span<const std::uint8_t>(bytes));
}

account::SrtpKeyingMaterial generate_sdes_keying() {
    account::SrtpKeyingMaterial keying;
    keying.suite = account::SrtpSuite::AES_CM128_HMAC_SHA1_80;
    keying.master_key.resize(16);
    keying.master_salt.resize(14);
    // A generator that cannot produce key bytes leaves no safe way to continue.
    if (RAND_bytes(keying.master_key.data(), static_cast<int>(keying.master_key.size())) != 1 ||
        RAND_bytes(keying.master_salt.data(), static_cast<int>(keying.master_salt.size())) != 1) {
        throw std::runtime_error("random generator failed to produce SDES key bytes");
    }
    return keying;
}

}  // namespace vyn::sdp
