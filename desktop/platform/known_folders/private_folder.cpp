#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/known_folders/private_folder.hpp"

namespace vyn::desktop::platform {

int make_private_folder(const std::filesystem::path& folder) noexcept {
    try {
        if (folder.empty()) return ENOENT;
        // Walk up to the first folder that exists, then create downwards with 0700 so no
        // new folder is ever visible to other users, not even for a moment.
        std::vector<std::filesystem::path> missing;
        std::filesystem::path at = folder.lexically_normal();
        if (at.has_filename() == false && at.has_parent_path()) at = at.parent_path();
        std::error_code ec;
        while (!at.empty() && !std::filesystem::exists(at, ec)) {
            missing.push_back(at);
            if (!at.has_parent_path() || at.parent_path() == at) break;
            at = at.parent_path();
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
        }
        struct stat info{};
        if (::stat(folder.c_str(), &info) != 0) return errno;
        if (!S_ISDIR(info.st_mode)) return ENOTDIR;
        if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return errno;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
    if (const int error = make_private_folder(folder); error != 0) return std::unexpected(std::string(std::strerror(error)));
    return {};
}

}  // namespace vyn::desktop::platform
