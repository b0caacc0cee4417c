#include "desktop/update/update_install.hpp"

#include <cerrno>

#include "desktop/logs/app_log.hpp"
#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/package_fetch.hpp"
#include "desktop/update/downloaded_package.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::update {

std::expected<void, std::string> install_downloaded_update(const Host& host) {
    UpdateState& update = update_state(host);
    auto outer = lock_automatic_update(update);
    if (!outer) return std::unexpected(outer.error());
    auto busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(std::string(kCallInProgress));
    auto release = pending_update_copy(update);
    if (!release) return std::unexpected(std::string("no update to install"));
    auto path = downloaded_package_copy(update);
    if (!path) return std::unexpected(std::string("update not downloaded"));
    auto bytes = read_verified_package(*path, *release);
    if (!bytes) return std::unexpected(bytes.error());
    busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(std::string(kCallInProgress));
    logs::app_log("INFO", "installing update " + release->version);
    platform::UnavailableUpdater unavailable;
    const auto& updater = host.updater;
    platform::ShellUpdater& installer = updater ? *updater : unavailable;
    // A user who presses Install expects the application back.
    return installer.install(
        {.version = release->version, .package = *bytes, .relaunch = true, .downloaded_file = *path});
}

}  // namespace vyn::desktop::update
