#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::account {

// TURN server settings for ICE gathering. There is no default port: the JSON form
// requires one.
struct TurnConfig {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool force_relay = false;

    bool operator==(const TurnConfig&) const = default;
};

// The reading half of configure_turn_from_json; the error is the JSON reader's text
// with its line and column.
std::expected<TurnConfig, std::string> read_turn_config(std::string_view text);

}  // namespace vyn::account
