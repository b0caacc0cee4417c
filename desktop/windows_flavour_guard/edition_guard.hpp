#pragma once

#include <filesystem>
#include <functional>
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

struct GuardContext {
    std::function<void(std::string_view level, std::string_view line)> app_log;
    // Shows the edition dialog and returns when the user dismissed it.
    std::function<void()> show_dialog;
    // Hands work to the main loop; false when it cannot.
    std::function<bool(std::function<void()>)> post_to_main;
    std::function<void()> show_main_window;
    // The deep-link facility's command-line intake; empty when it is not set up.
    std::function<bool(const std::vector<std::string>&)> deep_link_intake;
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
    const GuardContext& context,
    const std::optional<std::optional<std::filesystem::path>>& running_instance_executable);

// Whether two binaries are the same installation: their canonical paths (through the
// per-user installation's `current` link) agree component by component.
bool same_installation(const std::filesystem::path& a, const std::filesystem::path& b,
                       const std::optional<update::InstallLayout>& layout);

// The running instance's callback for a handed-over launch (main thread).
void forward_second_instance(const GuardContext& context, const HandedOverLaunch& launch);

}  // namespace vyn::desktop::guard
