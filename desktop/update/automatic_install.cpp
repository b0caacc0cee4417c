/*
 * Takes the account offline, checks that nothing has changed and passes a downloaded package to
 * the platform's updater. The configured-account lock is taken before the engine lock and is held
 * until the account is confirmed offline. After that come the call check, the check of the pending
 * update, the receipt and the installer. When a background job fails after finding the account
 * online, the engine is asked to register again.
 */
#include "desktop/update/automatic_install.hpp"

#include <unistd.h>

#include "core/engine/softphone_engine.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/audio/routines/unregister_blocking.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/updater/shell_updater.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/package_fetch.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_state.hpp"

namespace vyn::desktop::update {
namespace {

using Account = std::optional<account::AccountConfig>;

// Holds the engine lock only for this check, so the answer can be out of date once it returns.
std::expected<bool, std::string> live_under_lock(EngineState& state) {
    auto engine = lock_engine(state);
    if (!engine) return std::unexpected(engine.error());
    return registration_is_live(*(**engine)->core());
}

std::expected<void, std::string> reinstall_account(EngineState& state, const Account& account) {
    // Without a configured account there is nothing to install, which counts as success.
    if (!account) return {};
    auto engine = lock_engine(state);
    if (!engine) return std::unexpected(engine.error());
    engine::engine_install_account(*(**engine)->core(), *account);
    return {};
}

// Steps up to the hand-over; the caller re-registers after a background failure.
std::expected<void, std::string> hand_over(AutomaticInstallJob& job, EngineState& state) {
    const Host& host = *job.application;
    {
        // Held to the end of the outer block, so the account cannot be changed through this lock
        // while it is being unregistered and reinstalled.
        auto configured = lock_configured_account(state);
        if (!configured) return std::unexpected(configured.error());
        const Account account = **configured;
        {
            // This inner block releases the engine lock before the steps below, because
            // reinstall_account and live_under_lock take it themselves.
            auto engine = lock_engine(state);
            if (!engine) return std::unexpected(engine.error());
            const bool online = registration_is_live(*(**engine)->core());
            if (online && !account) return std::unexpected(std::string("registered account unavailable"));
            // Recorded before the first unregister, so that run_automatic_install knows to
            // register again if a later step fails.
            job.was_online = online;
            if (account) engine::engine_install_account(*(**engine)->core(), *account);
        }
        if (job.was_online) {
            if (auto off = unregister_blocking(state); !off) return off;
        }
        if (auto again = reinstall_account(state, account); !again) return again;
        auto live = live_under_lock(state);
        if (!live) return std::unexpected(live.error());
        // The account may have come back online since the first unregister. It gets one more
        // round, and if it is still live after that the installation is given up.
        if (*live) {
            if (auto off = unregister_blocking(state); !off) return off;
            if (auto again = reinstall_account(state, account); !again) return again;
            live = live_under_lock(state);
            if (!live) return std::unexpected(live.error());
            if (*live) return std::unexpected(std::string("account returned online"));
        }
    }
    auto busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(std::string(kCallInProgress));
    UpdateState& update = update_state(host);
    // The update state may have moved on since the job was made: the same version must still be
    // pending and its package still downloaded.
    auto pending = pending_update_copy(update);
    if (!pending || pending->version != job.update.version || !downloaded_package_copy(update))
        return std::unexpected(std::string("update changed"));

    auto receipt = state_file_path(update_folders(host), kReceiptFileName);
    if (!receipt) return std::unexpected(receipt.error());
    // Written before the installer starts, so a receipt that cannot be saved stops the
    // installation.
    if (auto written = write_file_atomically(*receipt, job.update.version); !written) return written;

    platform::UnavailableUpdater unavailable;
    const auto& updater = host.updater;
    platform::ShellUpdater& installer = updater ? *updater : unavailable;
    auto installed = installer.install({.version = job.update.version,
                                        .package = job.package,
                                        .relaunch = job.background,
                                        .downloaded_file = job.downloaded_file});
    // A receipt is left only for an installer that was started.
    if (!installed) ::unlink(receipt->c_str());
    return installed;
}

}  // namespace

bool registration_is_live(const engine::EngineCore& engine) {
    // Loaded once so that all the tests look at the same status. No status means not live, and an
    // account still registering is not live even when has_live_ua is set.
    const auto status = engine.status.load();
    return status && !status->terminal && status->state != engine::RegistrationState::registering &&
           status->state != engine::RegistrationState::failed && status->has_live_ua;
}

std::expected<void, std::string> run_automatic_install(AutomaticInstallJob& job) {
    EngineState& state = required(job.application->engine, "EngineState");
    auto result = hand_over(job, state);
    // Only a background job that found the account online registers again; for other jobs the
    // failure is simply returned.
    if (!result && job.background && job.was_online) {
        auto engine = lock_engine(state);
        if (!engine) {
            logs::app_log("ERROR", "automatic update: engine lock failed: " + engine.error());
        } else {
            auto registered = (**engine)->run(engine::engine_register((**engine)->core()));
            if (!registered) logs::app_log("ERROR", "automatic update: re-register failed: " + registered.error().text());
        }
    }
    // The hand-over's own result is returned; a failed re-registration is only logged and does not
    // replace it.
    return result;
}

}  // namespace vyn::desktop::update
