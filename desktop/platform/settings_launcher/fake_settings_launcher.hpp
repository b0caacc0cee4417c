#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/settings_launcher/settings_launcher.hpp"

namespace vyn::desktop::platform {

class FakeSettingsLauncher final : public SettingsLauncher {
  public:
    std::expected<void, std::string> launch(const std::vector<std::string>& argv) override {
        if (error) return std::unexpected(*error);
        started.push_back(argv);
        return {};
    }
    std::vector<std::vector<std::string>> started;
    std::optional<std::string> error;
};

}  // namespace vyn::desktop::platform
