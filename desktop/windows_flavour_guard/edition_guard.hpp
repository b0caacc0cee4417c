#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/update/install_layout.hpp"

namespace vyn::desktop::guard {

// A later launch as the running instance received it; `peer_executable` is the
// launcher's /proc/<pid>/exe, read while it waited for the answer.
struct HandedOverLaunch {
    std::vector<std::string> args;  // program path first
    std::string cwd;
    std::optional<std::filesystem::path> peer_executable;
};

// What the guard does when it blocks a launch: the binary implements it over the app
// log and the edition dialog, tests note the calls.
class EditionNotice {
  public:
    virtual ~EditionNotice() = default;

    virtual void app_log(std::string_view level, std::string_view line) = 0;
    // Shows the edition dialog and returns when the user dismissed it.
    virtual void show_dialog() = 0;
};

// What the running instance does with a launch handed over to it.
class LaunchForwarding : public EditionNotice {
  public:
    // Shows the edition dialog from the main loop once the current work has returned,
    // so the launch's handling does not wait for the user.
    virtual void post_dialog() = 0;
    virtual void show_main_window() = 0;
    // The deep-link facility's command-line intake; false when it is not set up.
    virtual bool deep_link_intake(const std::vector<std::string>& args) = 0;
};

// The running instance's own installation.
struct GuardContext {
    // This process's binary; none when it cannot be read.
    std::optional<std::filesystem::path> own_executable;
    // The per-user installation, whose `current` link makes one installation of all its
    // versions; none when the data folder cannot be resolved.
    std::optional<update::InstallLayout> layout;
};

// Before the single-instance hand-over. `running_instance_executable` is the running
// instance's binary when one answers on the socket: none when nobody answers, an empty
// optional inside when it answers but its binary cannot be read (an unknown edition).
// Returns the exit code when this launch is blocked (after the dialog).
std::optional<int> check_edition_before_handoff(
    EditionNotice& notice,
    const std::optional<std::optional<std::filesystem::path>>& running_instance_executable);

// Whether two binaries are the same installation: their canonical paths (through the
// per-user installation's `current` link) agree component by component.
bool same_installation(const std::filesystem::path& a, const std::filesystem::path& b,
                       const std::optional<update::InstallLayout>& layout);

// The running instance's callback for a handed-over launch (main thread).
void forward_second_instance(LaunchForwarding& actions, const GuardContext& context, const HandedOverLaunch& launch);

}  // namespace vyn::desktop::guard
