/*
 * Maps the JSON keys of the TURN settings to their struct members for read_turn_config.
 */
#pragma once

#include "core/account/turn_config.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

inline auto json_describe(json::tag_t<TurnConfig>) {
    using T = TurnConfig;
    // Although force_relay and port have defaults in the struct, both are required here, so a text
    // that omits either is refused instead of using false or 0.
    return json::record<T>("TurnConfig",                             //
                           json::required("host", &T::host),         //
                           json::required("port", &T::port),         //
                           json::optional("realm", &T::realm),       // positions required
                           json::optional("nonce", &T::nonce),       //
                           json::optional("username", &T::username), //
                           json::optional("password", &T::password), //
                           json::required("force_relay", &T::force_relay));
}

}  // namespace vyn::account
