#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_state.hpp"

namespace vyn::desktop::integration {

// The file in the configuration folder; none while the folder is none.
std::optional<std::filesystem::path> config_file_path(DesktopState& state, std::string_view name);

// The whole file as UTF-8 text; none for no folder, a missing or unreadable file, or
// bytes that are not UTF-8. Nothing is logged.
std::optional<std::string> read_desktop_file(DesktopState& state, std::string_view name);

// Writes one desktop file whole: folder created (0700), then the atomic writer. Every
// failure is silent; the old file stays.
void write_config_file(DesktopState& state, std::string_view name, std::string_view bytes);

// desktop-prefs.json from `prefs`; the file's write lock is held from serialising to the
// rename, so the last of two racing saves is the one on disk.
void save_desktop_prefs(DesktopState& state);
// Replaces `prefs` when desktop-prefs.json is there and accepted.
void load_desktop_prefs(DesktopState& state);

// window-state.json from `saved_window`, when there is one.
void save_window_state(DesktopState& state);
std::optional<SavedWindow> read_saved_window(DesktopState& state);

}  // namespace vyn::desktop::integration
