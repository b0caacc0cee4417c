#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/app_identity.hpp"

namespace vyn::desktop::platform {

// The application's folder name under every per-user base folder.
inline constexpr std::string_view kAppFolderName = manifest::kAppIdentifier;

// Where the host keeps its per-user files. Each answer is worked out afresh on every
// call, so a changed environment (a test's, or a session that sets HOME late) is seen
// at once. None means the folder cannot be resolved; nothing is created here.
class KnownFolders {
  public:
    virtual ~KnownFolders() = default;
    // Files that follow the user: preferences, window state, shortcuts.
    virtual std::optional<std::filesystem::path> roaming() const = 0;
    // Data of this machine: web view storage, update downloads, installed versions.
    virtual std::optional<std::filesystem::path> local() const = 0;
    // The logs folder.
    virtual std::optional<std::filesystem::path> logs() const = 0;
};

// Creates `folder` and any missing parents, each new one readable by its owner only;
// the folder itself is made 0700 even when it was there already. The error is the
// system's text.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

}  // namespace vyn::desktop::platform
