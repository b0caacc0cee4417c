#include "desktop/platform/files/process_executable.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace vyn::desktop::platform {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat left {};
    struct stat right {};
    return ::stat(a.c_str(), &left) == 0 && ::stat(b.c_str(), &right) == 0 && left.st_dev == right.st_dev &&
           left.st_ino == right.st_ino;
}

}  // namespace

std::filesystem::path without_deleted_suffix(const std::filesystem::path& link_target,
                                             const std::filesystem::path& running) {
    const std::string& text = link_target.native();
    if (!text.ends_with(kDeletedSuffix)) return link_target;
    // A file really named "x (deleted)" that is still the running one keeps its name.
    if (same_file(link_target, running)) return link_target;
    return std::filesystem::path(text.substr(0, text.size() - kDeletedSuffix.size()));
}

std::optional<std::filesystem::path> process_executable(std::string_view pid) {
    const std::filesystem::path link = std::filesystem::path("/proc") / pid / "exe";
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec) return std::nullopt;
    return without_deleted_suffix(target, link);
}

}  // namespace vyn::desktop::platform
