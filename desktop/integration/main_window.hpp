#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::integration {

using platform::WindowEvent;

// Whether the shell lets a close request through.
enum class CloseVerdict : unsigned char { proceed, refuse };

// The one handler of every window's events (main thread): geometry records and the
// delayed save, the strip snap, close to tray or quit, the minimise event, and the
// close rows of the toast window. Other labels are ignored.
CloseVerdict on_window_event(DesktopHost& host, std::string_view label, const WindowEvent& event);

// Routes every window's events of the host's window operations to on_window_event.
void install_window_events(DesktopHost& host);

// Brings the main window to the front; "main window missing" without one.
std::expected<void, std::string> show_main_window(DesktopHost& host);

void record_main_geometry(DesktopHost& host);

// Bodies of the short-lived threads.
void delayed_window_save(DesktopHost& host);
void snap_strip_position(DesktopHost& host, std::uint64_t move_number);

inline constexpr std::chrono::milliseconds kWindowSaveDelay{400};
inline constexpr std::chrono::milliseconds kStripSnapDelay{220};

}  // namespace vyn::desktop::integration
