#include "desktop/lab/lab_turn_config.hpp"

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

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The variable's value when it is set and valid text.
std::optional<std::string> env_text(const runtime::Env& env, std::string_view name) {
    auto value = env.get(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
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
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

}  // namespace

account::TurnConfig lab_turn_config(const runtime::Env& env) {
    account::TurnConfig config;
    config.host = env_text_or(env, "TURN_HOST", default_host);
    const auto port_text = env_text(env, "TURN_PORT");
    config.port = port_text ? parse_port(*port_text).value_or(default_port) : default_port;
    config.username = env_text_or(env, "TURN_USER", default_user);
    config.password = lab_turn_password(env.get("TURN_PASSWORD"));
    config.realm = env_text_or(env, "TURN_REALM", default_realm);
    config.force_relay = true;
    return config;
}

}  // namespace vyn::desktop
