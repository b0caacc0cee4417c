#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/screen_geometry.hpp"

namespace vyn::desktop::integration {

// The monitors as placement reads them; the list is empty when it cannot be read.
MonitorRects monitor_rects(platform::WindowOps& windows);

// set_window_surface: size for the surface and text scale, the strip's remembered
// place, the work-area rule, always on top, visibility.
std::expected<void, std::string> set_window_surface(DesktopHost& host, std::string_view mode, double text_scale,
                                                    bool on_top);

// window_control and set_always_on_top, on the calling window.
std::expected<void, std::string> window_control(DesktopHost& host, std::string_view caller, std::string_view action);
std::expected<void, std::string> set_always_on_top(DesktopHost& host, std::string_view caller, bool enabled);

// Desktop set-up's placement of the main window.
void place_main_window(DesktopHost& host, const std::optional<SavedWindow>& saved);

// Title-bar material: the desktop draws its own decorations on Linux; nothing to do.
inline void apply_title_bar_material(DesktopHost&) {}

}  // namespace vyn::desktop::integration
