#pragma once

// The JSON form in which the host hands a key to the core (read only).

#include <expected>
#include <string>
#include <string_view>

#include "core/account/srtp_keying_material.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

inline auto json_describe(json::tag_t<SrtpSuite>) {
    return json::enumeration<SrtpSuite>("SrtpSuite", {{"AES_CM128_HMAC_SHA1_80", SrtpSuite::AES_CM128_HMAC_SHA1_80},
                                                      {"AES_CM128_HMAC_SHA1_32", SrtpSuite::AES_CM128_HMAC_SHA1_32},
                                                      {"AEAD_AES128_GCM", SrtpSuite::AEAD_AES128_GCM},
                                                      {"AEAD_AES256_GCM", SrtpSuite::AEAD_AES256_GCM}});
}

inline auto json_describe(json::tag_t<SrtpKeyingMaterial>) {
    using M = SrtpKeyingMaterial;
    return json::record<M>("SrtpKeyingMaterial",                                  //
                           json::required("suite", &M::suite),                    //
                           json::required("master_key", &M::master_key),          //
                           json::required("master_salt", &M::master_salt),        //
                           json::optional("lifetime_packets", &M::lifetime_packets),  // position required
                           json::optional("mki", &M::mki));                           // position required
}

// The error is the JSON reader's text with its line and column.
std::expected<SrtpKeyingMaterial, std::string> read_srtp_keying_material(std::string_view text);

}  // namespace vyn::account
