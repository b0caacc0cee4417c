#include "core/account/srtp_keying_material.hpp"

#include <array>

namespace vyn::account {

namespace {

struct SuiteNames {
    SrtpSuite suite;
    std::string_view word;
    std::string_view sdp_name;
};

constexpr std::array<SuiteNames, 4> suite_names{{
    {SrtpSuite::AES_CM128_HMAC_SHA1_80, "AES_CM128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_80"},
    {SrtpSuite::AES_CM128_HMAC_SHA1_32, "AES_CM128_HMAC_SHA1_32", "AES_CM_128_HMAC_SHA1_32"},
    {SrtpSuite::AEAD_AES128_GCM, "AEAD_AES128_GCM", "AEAD_AES_128_GCM"},
    {SrtpSuite::AEAD_AES256_GCM, "AEAD_AES256_GCM", "AEAD_AES_256_GCM"},
}};

}  // namespace

std::string_view srtp_suite_word(SrtpSuite suite) {
    return suite_names[static_cast<std::size_t>(suite)].word;
}

std::string_view srtp_suite_sdp_name(SrtpSuite suite) {
    return suite_names[static_cast<std::size_t>(suite)].sdp_name;
}

std::optional<SrtpSuite> srtp_suite_from_sdp_name(std::string_view name) {
    for (const auto& names : suite_names) {
        if (names.sdp_name == name) return names.suite;
    }
    return std::nullopt;
}

}  // namespace vyn::account
