#include "desktop/platform/scheme_handler/user_data_folder.hpp"

#include "core/runtime/env.hpp"

namespace vyn::desktop::platform {

std::expected<std::filesystem::path, std::string> user_data_folder() {
    const auto& env = runtime::current_env();
    if (auto data = env.get("XDG_DATA_HOME"); data && data->starts_with('/'))
        return std::filesystem::path(*data);
    if (auto home = env.get("HOME"); home && home->starts_with('/')) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is an absolute path"));
}

}  // namespace vyn::desktop::platform
