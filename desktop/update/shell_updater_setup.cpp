#include "desktop/update/shell_updater_setup.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/updater/linux_shell_updater.hpp"
#include "desktop/update/install_layout.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::update {

std::shared_ptr<platform::ShellUpdater> make_shell_updater(const platform::KnownFolders* folders,
                                                         const std::vector<std::string>& args) {
    if (!folders) return nullptr;
    auto layout = install_layout(*folders);
    auto binary = running_executable();
    if (!layout || !binary) return nullptr;
    auto stable = stable_executable_path(*layout, *binary);
    if (!stable) return nullptr;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    platform::LinuxUpdaterSetup setup{.app_root = layout->app_root,
                                      // This very image, even when a package manager has
                                      // replaced the file since it started: the apply
                                      // process must read the plan this version wrote.
                                      .self_executable = "/proc/self/exe",
                                      .stable_executable = *stable,
                                      .identifier = std::string(manifest::kAppIdentifier),
                                      .args = {},
                                      .working_directory = ec ? std::filesystem::path("/") : cwd,
                                      .end_process = {}};
    if (args.size() > 1) setup.args.assign(args.begin() + 1, args.end());
    return std::make_shared<platform::LinuxShellUpdater>(std::move(setup));
}

}  // namespace vyn::desktop::update
