#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vyn::desktop::platform {

// Starts a system settings program with a fixed argument list (never through a
// shell) and does not wait for it. The error is the system's text.
class SettingsLauncher {
  public:
    virtual ~SettingsLauncher() = default;
    virtual std::expected<void, std::string> launch(const std::vector<std::string>& argv) = 0;
};

// g_spawn_async, the program looked up on PATH.
std::unique_ptr<SettingsLauncher> make_spawn_settings_launcher();

}  // namespace vyn::desktop::platform
