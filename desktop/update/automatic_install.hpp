#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/update/update_release.hpp"

namespace vyn::desktop::update {

// One installation the automatic update decided on; the package is verified already.
struct AutomaticInstallJob {
    UpdateRelease update;
    std::string package;
    const Host* application = nullptr;
    // The background loop (relaunch, re-register on failure); false at the exit.
    bool background = true;
    bool was_online = false;
    // Where `package` was read from; the installer removes it once the update is in place.
    std::filesystem::path downloaded_file{};
};

// The account is online: not terminal, not registering, with a live user agent and
// no failed registration. Reads the published status without a lock.
bool registration_is_live(const engine::EngineCore& engine);

// Takes the account off the registrar and makes sure it stays off, checks once more
// that no call runs and the release is still the pending one, leaves the receipt and
// hands the package to the updater. A failed background run re-registers an account
// that was online. The caller holds the automatic-update lock.
std::expected<void, std::string> run_automatic_install(AutomaticInstallJob& job);

}  // namespace vyn::desktop::update
