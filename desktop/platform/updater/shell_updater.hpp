#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::platform {

// What the installer hand-over needs of one release.
struct InstallRequest {
    std::string version;
    // The verified package bytes, handed over as they are (never read again from disk).
    std::string_view package;
    // Start the new version afterwards with the current arguments and folder.
    bool relaunch = false;
    // The downloaded file the bytes came from: removed once the update is in place.
    std::filesystem::path downloaded_file{};
};

// Installs verified package bytes in place of the running application and ends the
// process with exit code 0. Returns only on failure, with its text.
class ShellUpdater {
  public:
    virtual ~ShellUpdater() = default;
    virtual std::expected<void, std::string> install(const InstallRequest& request) = 0;
};

inline constexpr std::string_view kSelfUpdateUnavailable = "self-update is not available for this installation";

// The Linux updater of a binary outside the per-user layout (a distribution package,
// a build folder): nothing of it can be replaced.
class UnavailableUpdater final : public ShellUpdater {
  public:
    std::expected<void, std::string> install(const InstallRequest&) override {
        return std::unexpected(std::string(kSelfUpdateUnavailable));
    }
};

// Records each hand-over and answers with a set failure, or "succeeds" without ending
// the process (tests look at what was handed over).
class RecordingUpdater final : public ShellUpdater {
  public:
    struct Handed {
        std::string version;
        std::string package;
        bool relaunch = false;
    };
    std::vector<Handed> handed;
    std::string failure;  // empty: success

    std::expected<void, std::string> install(const InstallRequest& request) override {
        handed.push_back({request.version, std::string(request.package), request.relaunch});
        if (!failure.empty()) return std::unexpected(failure);
        return {};
    }
};

}  // namespace vyn::desktop::platform
