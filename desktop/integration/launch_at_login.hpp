#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/poison_mutex.hpp"
#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::integration {

inline constexpr std::string_view kLaunchPrefFile = "launch-at-login-v1.json";

// Serialises both launch-at-login commands and the start-up default, and keeps the
// text of the last failure to bring the session's registration in line with the
// saved preference.
struct LaunchState {
    runtime::PoisonMutex<std::optional<std::string>> registration_error;
};

// What launch at login works on.
struct LaunchContext {
    const platform::KnownFolders& folders;
    platform::Autostart& autostart;
};

std::expected<std::filesystem::path, std::string> launch_pref_path(const platform::KnownFolders& folders);
// true, false, none (no file), or the error text.
std::expected<std::optional<bool>, std::string> read_bool_pref_file(const std::filesystem::path& path);
std::expected<void, std::string> stage_launch_pref(const std::filesystem::path& path, bool enabled);
// Changes the registration, reads it back and gives the state read.
std::expected<bool, std::string> apply_launch_registration(platform::Autostart& autostart, bool enabled);
std::expected<bool, std::string> query_launch_registration(platform::Autostart& autostart);
// The first-run step: with no file, writes true and turns the registration on.
std::expected<void, std::string> ensure_launch_default(const LaunchContext& context);

// The commands (asynchronous tasks).
std::expected<bool, std::string> get_launch_at_login(LaunchState& state, const LaunchContext& context);
std::expected<bool, std::string> set_launch_at_login(LaunchState& state, const LaunchContext& context, bool enabled);

// The start-up job: the first-run default under the state's lock; a failure is logged
// at WARN as "start at login: <text>" and kept. A poisoned lock makes it do nothing.
void ensure_launch_at_login_default(LaunchState& state, const LaunchContext& context,
                                    const std::function<void(std::string_view, std::string_view)>& app_log);

}  // namespace vyn::desktop::integration
