/*
 * Parses TURN settings from JSON text, passing on either the finished struct or only the reader's
 * error message.
 */
#include "core/account/turn_config.hpp"

#include "core/account/turn_config_json.hpp"
#include "core/json/reader.hpp"

namespace vyn::account {

std::expected<TurnConfig, std::string> read_turn_config(std::string_view text) {
    auto config = json::read<TurnConfig>(text);
    if (!config) return std::unexpected(config.error().message());
    return std::move(*config);
}

}  // namespace vyn::account
