#include "desktop/logs/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace vyn::desktop::logs {

bool make_private_folders(const std::filesystem::path& folder) noexcept {
    try {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return true;
        std::filesystem::path built;
        for (const auto& piece : folder) {
            built /= piece;
            if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        return std::filesystem::is_directory(folder, ec);
    } catch (...) {
        return false;
    }
}

}  // namespace vyn::desktop::logs
