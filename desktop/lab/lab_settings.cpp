#include "desktop/lab/lab_settings.hpp"

#include "desktop/lab/lab_settings_defaults.hpp"

namespace vyn::desktop {

namespace {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (byte < 0x80) { ++i; continue; }
        if ((byte & 0xE0) == 0xC0) { length = 2; cp = byte & 0x1F; }
        else if ((byte & 0xF0) == 0xE0) { length = 3; cp = byte & 0x0F; }
        else if ((byte & 0xF8) == 0xF0) { length = 4; cp = byte & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> lab_setting(std::string_view name) {
    if (name == lab_turn_password_setting) return generated::lab_turn_password_default;
    return std::nullopt;
}

std::string lab_turn_password(const std::optional<std::string>& turn_password_env) {
    if (turn_password_env && is_valid_utf8(*turn_password_env)) return *turn_password_env;
    return std::string(*lab_setting(lab_turn_password_setting));
}

}  // namespace vyn::desktop
