#include "core/sdp/sdes_crypto.hpp"

#include <string>

#include "core/runtime/base64.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/sdp/sdp_lines.hpp"

namespace vyn::sdp {

std::optional<account::SrtpSuite> parse_srtp_suite_name(std::string_view token) {
    std::string upper(runtime::trim_unicode_space(token));
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return account::srtp_suite_from_sdp_name(upper);
}

SrtpKeyLengths srtp_key_lengths(account::SrtpSuite suite) {
    switch (suite) {
        case account::SrtpSuite::AES_CM128_HMAC_SHA1_80:
        case account::SrtpSuite::AES_CM128_HMAC_SHA1_32: return {16, 14};
        case account::SrtpSuite::AEAD_AES128_GCM: return {16, 12};
        case account::SrtpSuite::AEAD_AES256_GCM: return {32, 12};
    }
    return {16, 14};
}

std::optional<SdesCryptoLine> parse_sdes_crypto_attribute(std::string_view attribute) {
    constexpr std::string_view kInline = "inline:";
    const auto tokens = split_tokens(attribute);
    if (tokens.size() < 3) {
        return std::nullopt;
    }
    const auto tag = read_number<std::uint32_t>(tokens[0]);
    const auto suite = parse_srtp_suite_name(tokens[1]);
    if (!tag || !suite || !tokens[2].starts_with(kInline)) {
        return std::nullopt;
    }
    // Lifetime and MKI after "|" are not ours to use.
    auto key_text = tokens[2].substr(kInline.size());
    key_text = runtime::trim_unicode_space(key_text.substr(0, key_text.find('|')));
    const auto bytes = runtime::decode_base64(key_text);
    const auto lengths = srtp_key_lengths(*suite);
    if (!bytes || bytes->size() < lengths.master_key + lengths.master_salt) {
        return std::nullopt;
    }
    SdesCryptoLine line;
    line.tag = *tag;
    line.keying.suite = *suite;
    line.keying.master_key.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(lengths.master_key));
    line.keying.master_salt.assign(
        bytes->begin() + static_cast<std::ptrdiff_t>(lengths.master_key),
        bytes->begin() + static_cast<std::ptrdiff_t>(lengths.master_key + lengths.master_salt));
    return line;
}

}  // namespace vyn::sdp
