#include "desktop/platform/global_keys/wayland_session.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vyn::desktop::platform {

bool wayland_session(const runtime::Env& env) {
    const auto display = env.get("WAYLAND_DISPLAY");
    if (!display || display->empty()) return false;
    std::filesystem::path socket(*display);
    if (!socket.is_absolute()) {
        const auto runtime_dir = env.get("XDG_RUNTIME_DIR");
        if (!runtime_dir || runtime_dir->empty()) return false;
        socket = std::filesystem::path(*runtime_dir) / socket;
    }
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace vyn::desktop::platform
