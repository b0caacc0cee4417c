#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop {

// The name under which the lab TURN probe finds its fallback password.
inline constexpr std::string_view lab_turn_password_setting = "lab.turn_password";

// The value of a lab setting, or none for a name that is not a lab setting.
std::optional<std::string_view> lab_setting(std::string_view name);

// The lab TURN probe's password: the environment's TURN_PASSWORD when it is set and
// valid text, else the lab.turn_password setting. Never log or echo the result.
std::string lab_turn_password(const std::optional<std::string>& turn_password_env);

}  // namespace vyn::desktop
