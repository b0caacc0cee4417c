#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/updater/apply_update.hpp"

namespace vyn::desktop::platform {

// The first argument that starts the binary as the detached apply process.
inline constexpr std::string_view kApplyModeSwitch = "--apply-update";

// The arguments (after argv[0]) that start the apply process for `plan`.
std::vector<std::string> apply_mode_args(const ApplyPlan& plan);

// The plan in `args` (argv[0] included) when they start the apply mode; none for any
// other start, a malformed apply command included.
std::optional<ApplyPlan> parse_apply_mode_args(const std::vector<std::string>& args,
                                               std::string_view identifier);

// Runs the apply mode when `args` ask for it and gives its exit code; none for a normal
// start. The process first waits until the old process has ended (end of file on
// descriptor 3, whose write end only the old process held).
std::optional<int> run_apply_mode(const std::vector<std::string>& args,
                                  std::string_view identifier);

}  // namespace vyn::desktop::platform
