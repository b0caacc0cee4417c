#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/platform/settings_launcher/settings_launcher.hpp"

namespace vyn::desktop::integration {

// {"platform":"linux","updater":…,"flavour":"direct","chrome":"native"}; the updater
// is offered only to a binary in the per-user installation.
std::string desktop_info_json(bool in_install_layout);

// Opens the GNOME Settings panel of "notifications" or "microphone"; a started
// program counts as success.
std::expected<void, std::string> open_system_settings(platform::SettingsLauncher& launcher, std::string_view target);

}  // namespace vyn::desktop::integration
