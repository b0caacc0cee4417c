/*
 * Builds the TURN configuration of the lab probe from environment variables, replacing each
 * unusable one with a loopback-oriented default. Text values pass through one UTF-8 filter, the
 * port is additionally parsed, and the password takes its own route through lab_turn_password.
 */
#include "desktop/lab/lab_turn_config.hpp"

#include "core/runtime/utf8.hpp"
#include "desktop/lab/lab_settings.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop {

namespace {

constexpr std::string_view default_host = "127.0.0.1";
constexpr std::uint16_t default_port = 3478;
constexpr std::string_view default_user = "vyn";
constexpr std::string_view default_realm = "tovra-vyn";

// The variable's value when it is set and valid text.
std::optional<std::string> env_text(const runtime::Env& env, std::string_view name) {
    auto value = env.get(name);
    if (value && !runtime::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string env_text_or(const runtime::Env& env, std::string_view name, std::string_view fallback) {
    auto value = env_text(env, name);
    return value ? std::move(*value) : std::string(fallback);
}

// Decimal digits with one optional leading '+', 0 to 65535; anything else, the empty
// text included, is not a port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Checked after the sign is stripped, so "+3478" is accepted, while "+", "++1" and "-1" are
    // refused.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // A value such as "65536" sets the range error, and "34x" stops before the end; both are
    // refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

}  // namespace

account::TurnConfig lab_turn_config(const runtime::Env& env) {
    account::TurnConfig config;
    config.host = env_text_or(env, "TURN_HOST", default_host);
    const auto port_text = env_text(env, "TURN_PORT");
    // "70000" or an empty text gives 3478, whereas "0" parses and is kept as port 0.
    config.port = port_text ? parse_port(*port_text).value_or(default_port) : default_port;
    config.username = env_text_or(env, "TURN_USER", default_user);
    // Passed on raw, since lab_turn_password does the UTF-8 check itself.
    config.password = lab_turn_password(env.get("TURN_PASSWORD"));
    config.realm = env_text_or(env, "TURN_REALM", default_realm);
    config.force_relay = true;
    return config;
}

}  // namespace vyn::desktop
