/*
 * Keeps the saved start-at-login choice and the session's registration in line. The file is
 * written first and the registration changed second, then read back. A mismatch or failure is kept
 * as text in LaunchState, whose lock is held for the whole of each command and of the start-up
 * job, so they run one at a time. Reading the setting reports that text until file and
 * registration agree again.
 */
#include "desktop/integration/launch_at_login.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/json/reader.hpp"
#include "desktop/platform/files/atomic_writer.hpp"

namespace vyn::desktop::integration {
namespace {

constexpr std::string_view kLockFailed = "login preference lock failed";

std::string with_prefix(std::string_view prefix, std::string_view text) { return std::string(prefix) + std::string(text); }

}  // namespace

std::expected<std::filesystem::path, std::string> launch_pref_path(const platform::KnownFolders& folders) {
    auto folder = folders.roaming();
    if (!folder) {
        return std::unexpected(with_prefix("login preference directory unavailable: ",
                                           "no configuration folder (XDG_CONFIG_HOME and HOME unset or relative)"));
    }
    return *folder / kLaunchPrefFile;
}

std::expected<std::optional<bool>, std::string> read_bool_pref_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before ec, since status can set ec for a missing file too. None means that no choice
    // has been saved yet, which is what triggers the first-run default.
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<bool>{};
    if (ec) return std::unexpected(with_prefix("login preference read failed: ", ec.message()));
    // On Linux a stream may open a directory and fail only when read, so this case gets its own
    // clear text.
    if (std::filesystem::is_directory(status)) {
        return std::unexpected(with_prefix("login preference read failed: ", "Is a directory"));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(with_prefix("login preference read failed: ", std::strerror(errno)));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(with_prefix("login preference read failed: ", "read error"));
    // Empty or malformed content is an error and not none, so the first-run step does not
    // overwrite such a file with true.
    auto value = json::read<bool>(text);
    if (!value) return std::unexpected(with_prefix("invalid login preference: ", value.error().message()));
    return std::optional<bool>{*value};
}

std::expected<void, std::string> stage_launch_pref(const std::filesystem::path& path, bool enabled) {
    const auto folder = path.parent_path();
    if (folder.empty()) return std::unexpected(std::string("login preference directory unavailable"));
    // The folder may not exist on a first run, so it is created before the write lock and the
    // write.
    if (auto created = platform::create_private_folder(folder); !created) {
        return std::unexpected(with_prefix("login preference directory creation failed: ", created.error()));
    }
    // Stays in scope until the function returns, so it covers the complete replacement of the
    // file.
    platform::FileWriteLock lock(path);
    auto written = platform::write_file_atomically(path, enabled ? "true" : "false");
    if (written) return {};
    const auto& error = written.error();
    // The stage reached picks the message. A failed rename leaves the switch and takes the return
    // after it.
    switch (error.stage) {
        case platform::AtomicWriteStage::no_parent:
            return std::unexpected(std::string("login preference directory unavailable"));
        case platform::AtomicWriteStage::create_temp:
            return std::unexpected(with_prefix("login preference staging failed: ", error.system_text));
        case platform::AtomicWriteStage::write:
        case platform::AtomicWriteStage::flush:
            return std::unexpected(with_prefix("login preference write failed: ", error.system_text));
        case platform::AtomicWriteStage::rename: break;
    }
    return std::unexpected(with_prefix("login preference replacement failed: ", error.system_text));
}

std::expected<bool, std::string> query_launch_registration(platform::Autostart& autostart) {
    auto enabled = autostart.is_enabled();
    if (!enabled) return std::unexpected(with_prefix("login registration query failed: ", enabled.error()));
    return *enabled;
}

std::expected<bool, std::string> apply_launch_registration(platform::Autostart& autostart, bool enabled) {
    auto changed = enabled ? autostart.enable() : autostart.disable();
    if (!changed) return std::unexpected(with_prefix("login registration change failed: ", changed.error()));
    // A successful call is not taken as proof. If enabling succeeds but the query still says
    // false, the caller gets an error, so a returned value equals the one asked for.
    auto state = query_launch_registration(autostart);
    if (!state) return state;
    if (*state != enabled) return std::unexpected(std::string("The operating system did not apply the login preference"));
    return *state;
}

std::expected<void, std::string> ensure_launch_default(const LaunchContext& context) {
    auto path = launch_pref_path(context.folders);
    if (!path) return std::unexpected(path.error());
    auto saved = read_bool_pref_file(*path);
    if (!saved) return std::unexpected(saved.error());
    // Any saved value ends the step, false included, so a user who turned this off is not switched
    // on again. The registration is not compared here.
    if (saved->has_value()) return {};
    // The file comes first. If the registration then fails, the file already says true and a later
    // call returns at the check above, so the caller has to keep the error.
    if (auto staged = stage_launch_pref(*path, true); !staged) return staged;
    if (auto applied = apply_launch_registration(context.autostart, true); !applied) {
        return std::unexpected(applied.error());
    }
    return {};
}

std::expected<bool, std::string> get_launch_at_login(LaunchState& state, const LaunchContext& context) {
    auto locked = state.registration_error.lock();
    if (!locked) return std::unexpected(std::string(kLockFailed));
    auto& error = **locked;
    // With an error already kept, the default step is not run again; the checks below decide
    // whether the error still holds.
    if (!error) {
        if (auto ensured = ensure_launch_default(context); !ensured) error = ensured.error();
    }
    auto os_state = query_launch_registration(context.autostart);
    if (!os_state) return os_state;
    // With no error kept, the system's answer is given as it is, even if the saved file differs,
    // for example after a change made outside the application.
    if (!error) return *os_state;
    auto path = launch_pref_path(context.folders);
    if (!path) return std::unexpected(path.error());
    auto saved = read_bool_pref_file(*path);
    if (!saved) return std::unexpected(saved.error());
    // Agreement clears the error: saved true with registration true returns true. Saved true with
    // registration false, or no file, returns the kept text.
    if (saved->has_value() && **saved == *os_state) {
        error.reset();
        return *os_state;
    }
    return std::unexpected(*error);
}

std::expected<bool, std::string> set_launch_at_login(LaunchState& state, const LaunchContext& context, bool enabled) {
    auto locked = state.registration_error.lock();
    if (!locked) return std::unexpected(std::string(kLockFailed));
    auto& error = **locked;
    auto path = launch_pref_path(context.folders);
    if (!path) return std::unexpected(path.error());
    // A failed write returns before the registration is touched, and leaves an earlier kept error
    // in place.
    if (auto staged = stage_launch_pref(*path, enabled); !staged) return std::unexpected(staged.error());
    auto applied = apply_launch_registration(context.autostart, enabled);
    if (!applied) {
        // The file keeps the new value; the registration is reported until they agree.
        error = applied.error();
        return applied;
    }
    error.reset();
    return *applied;
}

void ensure_launch_at_login_default(LaunchState& state, const LaunchContext& context,
                                    const std::function<void(std::string_view, std::string_view)>& app_log) {
    auto locked = state.registration_error.lock();
    if (!locked) return;
    // The lock is already held, so a command arriving during start-up waits for the default to be
    // settled. The log function below also runs under it and should not call these commands.
    auto ensured = ensure_launch_default(context);
    if (ensured) return;
    if (app_log) app_log("WARN", "start at login: " + ensured.error());
    **locked = ensured.error();
}

}  // namespace vyn::desktop::integration
