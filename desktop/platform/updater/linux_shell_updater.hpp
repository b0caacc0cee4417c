#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/platform/updater/unique_fd.hpp"

namespace vyn::desktop::platform {

struct LinuxUpdaterSetup {
    std::filesystem::path app_root;         // <local data>/app of the per-user layout
    std::filesystem::path self_executable;  // the binary started in apply mode
    // The running version's executable through `current`: relaunched if the update
    // cannot be put in place.
    std::filesystem::path stable_executable;
    std::string identifier;
    std::vector<std::string> args;  // this process's, after argv[0]
    std::filesystem::path working_directory;
    // Ends this process once the apply process runs; _exit(0) when empty.
    std::function<void()> end_process;
};

// Hands verified package bytes to a detached apply process of the same binary: checks
// the package's manifest in memory, writes exactly those bytes into a fresh 0700
// staging folder beside app/, starts the apply process (its own session, argv only,
// stdin from /dev/null, output to apply.log in the staging folder) and ends this
// process. The apply process waits for that end before it touches the installation.
class LinuxShellUpdater final : public ShellUpdater {
  public:
    explicit LinuxShellUpdater(LinuxUpdaterSetup setup);

    std::expected<void, std::string> install(const InstallRequest& request) override;

  private:
    LinuxUpdaterSetup setup_;
    std::mutex mutex_;
    // The write end of the apply process's wait: closed when this process ends.
    UniqueFd hold_;
};

}  // namespace vyn::desktop::platform
