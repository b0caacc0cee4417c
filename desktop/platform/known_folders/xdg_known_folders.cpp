#include "desktop/platform/known_folders/xdg_known_folders.hpp"

namespace vyn::desktop::platform {

const runtime::Env& XdgKnownFolders::env() const {
    return env_ ? *env_ : runtime::current_env();
}

std::optional<std::filesystem::path> XdgKnownFolders::base(std::string_view variable,
                                                           std::string_view home_relative) const {
    if (auto value = env().get(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    // A relative HOME would put the user's files wherever the process was started.
    auto home = env().get("HOME");
    if (!home || home->empty()) return std::nullopt;
    std::filesystem::path path(*home);
    if (!path.is_absolute()) return std::nullopt;
    return path / home_relative;
}

std::optional<std::filesystem::path> XdgKnownFolders::roaming() const {
    auto folder = base("XDG_CONFIG_HOME", ".config");
    if (!folder) return std::nullopt;
    return *folder / kAppFolderName;
}

std::optional<std::filesystem::path> XdgKnownFolders::local() const {
    auto folder = base("XDG_DATA_HOME", ".local/share");
    if (!folder) return std::nullopt;
    return *folder / kAppFolderName;
}

std::optional<std::filesystem::path> XdgKnownFolders::logs() const {
    auto folder = base("XDG_STATE_HOME", ".local/state");
    if (!folder) return std::nullopt;
    return *folder / kAppFolderName / "logs";
}

}  // namespace vyn::desktop::platform
