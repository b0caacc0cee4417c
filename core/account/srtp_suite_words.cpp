/*
 * Translates SRTP suites to their JSON and SDP names, and SDP names back to suites.
 */
#include "core/account/srtp_keying_material.hpp"

#include <array>

#include "core/account/srtp_keying_material_json.hpp"

namespace vyn::account {

namespace {

struct SuiteName {
    SrtpSuite suite;
    std::string_view sdp_name;
};

// The SDP spelling has an underscore before the key length; the JSON words do not.
constexpr std::array<SuiteName, 4> sdp_names{{
    {SrtpSuite::AES_CM128_HMAC_SHA1_80, "AES_CM_128_HMAC_SHA1_80"},
    {SrtpSuite::AES_CM128_HMAC_SHA1_32, "AES_CM_128_HMAC_SHA1_32"},
    {SrtpSuite::AEAD_AES128_GCM, "AEAD_AES_128_GCM"},
    {SrtpSuite::AEAD_AES256_GCM, "AEAD_AES_256_GCM"},
}};

}  // namespace

std::string_view srtp_suite_word(SrtpSuite suite) {
    // The dereference relies on the JSON table having a word for every enumerator.
    return *json::table_of<SrtpSuite>().word_of(suite);
}

std::string_view srtp_suite_sdp_name(SrtpSuite suite) {
    // The enumerator's value is the row index, so sdp_names must keep the enum's order:
    // AEAD_AES128_GCM is 2 and picks the third row.
    return sdp_names[static_cast<std::size_t>(suite)].sdp_name;
}

// The match is exact, including letter case.
std::optional<SrtpSuite> srtp_suite_from_sdp_name(std::string_view name) {
    for (const auto& entry : sdp_names) {
        if (entry.sdp_name == name) return entry.suite;
    }
    return std::nullopt;
}

}  // namespace vyn::account
