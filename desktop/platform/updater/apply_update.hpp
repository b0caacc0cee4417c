#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::platform {

// What the detached apply process does once the old process has ended.
struct ApplyPlan {
    std::filesystem::path app_root;  // holds versions/ and current
    std::filesystem::path package;   // the verified bytes, staged
    std::string identifier;
    std::string version;
    bool relaunch = false;
    std::vector<std::string> args;  // the relaunched program's, after argv[0]
    std::filesystem::path working_directory;
    // Started again when the new version cannot be put in place.
    std::filesystem::path previous_executable;
    // The download the package came from (empty: none), removed once the update is in
    // place.
    std::filesystem::path downloaded_file{};
};

// Extracts the package into versions/.staging-* and flushes it to disk, checks its
// executable, renames it to versions/<version> (folder flushed), renames a new link
// over `current` (folder flushed) and keeps only the new and the previous version. The
// new executable's path through `current`, or the reason; on failure `current` is left
// as it was. Stopped at any point, `current` names a whole version, old or new.
std::expected<std::filesystem::path, std::string> put_update_in_place(const ApplyPlan& plan);

// put_update_in_place, then the relaunch the plan asks for: the new version, or the
// previous one when the update could not be put in place. Each step is told to `log`.
// The staged package is removed at the end, and the download too once the new version
// is in place (and started, when the plan asks for that). 0 when the update is in
// place, 1 otherwise.
int apply_update(const ApplyPlan& plan, const std::function<void(std::string_view)>& log);

}  // namespace vyn::desktop::platform
