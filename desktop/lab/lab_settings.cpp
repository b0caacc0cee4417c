/*
 * Supplies the TURN password of the lab probe, the environment's text winning over the built-in
 * default.
 */
#include "desktop/lab/lab_settings.hpp"

#include "core/runtime/utf8.hpp"
#include "desktop/lab/lab_settings_defaults.hpp"

namespace vyn::desktop {

std::optional<std::string_view> lab_setting(std::string_view name) {
    if (name == lab_turn_password_setting) return generated::lab_turn_password_default;
    return std::nullopt;
}

std::string lab_turn_password(const std::optional<std::string>& turn_password_env) {
    if (turn_password_env && runtime::is_valid_utf8(*turn_password_env)) return *turn_password_env;
    // Dereferencing without a check relies on lab_setting knowing this very name.
    return std::string(*lab_setting(lab_turn_password_setting));
}

}  // namespace vyn::desktop
