#pragma once

#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::platform {

// Fixed answers for tests; none by default.
class FakeKnownFolders final : public KnownFolders {
  public:
    std::optional<std::filesystem::path> roaming_folder;
    std::optional<std::filesystem::path> local_folder;
    std::optional<std::filesystem::path> logs_folder;

    std::optional<std::filesystem::path> roaming() const override { return roaming_folder; }
    std::optional<std::filesystem::path> local() const override { return local_folder; }
    std::optional<std::filesystem::path> logs() const override { return logs_folder; }
};

}  // namespace vyn::desktop::platform
