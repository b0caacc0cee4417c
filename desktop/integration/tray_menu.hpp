#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::integration {

// Builds the hidden tray-menu window unless it exists (main thread).
void ensure_tray_menu_window(DesktopHost& host, std::string_view product_name);
void hide_tray_menu(DesktopHost& host);

// Commands of the tray-menu page.
std::string get_tray_menu_state(DesktopHost& host);
std::expected<void, std::string> tray_menu_ready(DesktopHost& host, double height);
void tray_menu_action(DesktopHost& host, std::string_view id);
void tray_menu_close(DesktopHost& host);
std::string softphone_tray_menu(bool registered, std::uint64_t active_calls, std::uint32_t unread_vm);

// Where the menu goes for a right click at `anchor`: right edge 8 logical pixels right
// of the anchor, bottom edge above it, flipped and clamped into `area`.
platform::ScreenPoint tray_menu_position(double anchor_x, double anchor_y, std::uint32_t width, std::uint32_t height,
                                         double scale, const platform::ScreenRect& area);

}  // namespace vyn::desktop::integration
