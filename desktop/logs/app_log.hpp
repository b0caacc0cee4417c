#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/runtime/env.hpp"

namespace vyn::desktop::logs {

// app.log moves to app.log.1 once it is strictly larger than this.
inline constexpr std::uintmax_t kRotateAboveBytes = 2'097'152;

// The log folder for this environment, or none when the line has nowhere to go:
// LOCALAPPDATA first, else HOME is required (XDG_STATE_HOME, then ~/.local/state).
// Empty variables count as unset.
std::optional<std::filesystem::path> log_folder(const runtime::Env& env);

// Appends "<unix seconds> <level> <message>\n" to app.log in the folder of the installed
// Env, at the installed Clock's wall time. Line feeds in the message become blanks so a
// line is always one line. Never fails toward the caller: any error drops the line.
// One process-wide lock serialises folder creation, rotation and the append.
void app_log(std::string_view level, std::string_view message) noexcept;

}  // namespace vyn::desktop::logs
