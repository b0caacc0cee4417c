#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop::platform {

bool is_app_page(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    const auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace vyn::desktop::platform
