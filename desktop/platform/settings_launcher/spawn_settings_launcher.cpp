#include <glib.h>

#include "desktop/platform/settings_launcher/settings_launcher.hpp"
#include "desktop/platform/software_gl/software_gl.hpp"

namespace vyn::desktop::platform {
namespace {

class SpawnSettingsLauncher final : public SettingsLauncher {
  public:
    std::expected<void, std::string> launch(const std::vector<std::string>& argv) override {
        std::vector<gchar*> raw;
        for (const auto& arg : argv) raw.push_back(const_cast<gchar*>(arg.c_str()));
        raw.push_back(nullptr);
        ChildEnvironment environment;
        GError* error = nullptr;
        // The child is reaped by GLib; its outcome is not observed.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
        if (!g_spawn_async(nullptr, raw.data(), environment.envp(), flags, nullptr, nullptr, nullptr, &error)) {
            std::string text = error ? error->message : "spawn failed";
            g_clear_error(&error);
            return std::unexpected(std::move(text));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SettingsLauncher> make_spawn_settings_launcher() { return std::make_unique<SpawnSettingsLauncher>(); }

}  // namespace vyn::desktop::platform
