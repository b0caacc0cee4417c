/*
 * Creates a folder path piece by piece and reports failure as an errno value, exceptions included.
 */
#include "desktop/logs/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vyn::desktop::logs {

int make_private_folders(const std::filesystem::path& folder) noexcept {
    try {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        std::filesystem::path built;
        for (const auto& piece : folder) {
            built /= piece;
            // EEXIST also comes back for a plain file of that name, so the stat after the loop
            // must confirm a directory.
            if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        }
        if (::stat(folder.c_str(), &st) != 0) return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    } catch (...) {
        return ENOMEM;
    }
}

}  // namespace vyn::desktop::logs
