/*
 * Runs the tray menu as a small undecorated window that is created hidden and then reused. Showing
 * it depends on an anchor point held in the host state: tray_menu_ready takes that anchor, sizes
 * and places the window for the given height, and shows it. Hiding drops the anchor and the focus
 * flag, so a ready call that comes late shows nothing. A chosen entry first hides the menu, then
 * shows the main window, emits an event or exits.
 */
#include "desktop/integration/tray_menu.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "desktop/integration/main_window.hpp"
#include "desktop/integration/screen_geometry.hpp"
#include "desktop/integration/window_surface.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::integration {
namespace {

constexpr double kMenuWidth = 244;

// Saturates instead of casting directly, because converting an out-of-range or NaN double to an
// integer is undefined behaviour. Fractions go toward zero, so -3.7 becomes -3.
std::int32_t truncate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(std::trunc(v));
}

}  // namespace

// A failed creation is only written to stderr; the other functions here check that the window
// exists before they use it.
void ensure_tray_menu_window(DesktopHost& host, std::string_view product_name) {
    if (host.windows.exists(manifest::kTrayMenuLabel)) return;
    platform::WindowOptions options;
    options.label = std::string(manifest::kTrayMenuLabel);
    options.url = "index.html?window=traymenu";
    options.title = std::string(product_name);
    options.width = kMenuWidth;
    // This height lasts until tray_menu_ready sets the real one.
    options.height = 300;
    options.visible = false;
    options.decorated = false;
    options.shadow = false;
    options.transparent = true;
    options.resizable = options.minimizable = options.maximizable = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.type_hint = platform::WindowTypeHint::utility;
    if (auto built = host.windows.create(options); !built)
        std::cerr << "desktop: tray menu window unavailable: " << built.error() << "\n";
}

void hide_tray_menu(DesktopHost& host) {
    *lock_ignoring_poison(host.state.tray_menu_anchor) = std::nullopt;
    // The focus loss of a menu hidden here arrives later; acted on, it would clear the
    // anchor of a right click that came in between, and that menu would never open.
    host.state.tray_menu_focused.store(false);
    if (host.windows.exists(manifest::kTrayMenuLabel)) (void)host.windows.hide(manifest::kTrayMenuLabel);
}

std::string get_tray_menu_state(DesktopHost& host) { return tray_labels_json(copy_of(host.state.tray_labels)); }

// With scale 1, a 244 by 300 menu, an area of 1920 by 1040 at the origin and an anchor at (1900,
// 1060), px is 1908 and py 1068. That gives x 1664 and y 764, and the clamp pulls y up to 740. An
// anchor at (10, 10) would put both edges below zero, so the menu flips to (18, 22).
platform::ScreenPoint tray_menu_position(double anchor_x, double anchor_y, std::uint32_t width, std::uint32_t height,
                                         double scale, const platform::ScreenRect& area) {
    // The sums are done in 64 bits so that an anchor near the 32-bit limits cannot overflow before
    // the final clamp.
    const std::int64_t m8 = round_to_i32(8 * scale), m4 = round_to_i32(4 * scale);
    const std::int64_t px = std::int64_t{truncate_i32(anchor_x)} + m8;
    const std::int64_t py = std::int64_t{truncate_i32(anchor_y)} + m8;
    const std::int64_t rx = area.x, ry = area.y, rw = area.width, rh = area.height;
    std::int64_t x = px - width;
    if (x < rx) x = px;
    std::int64_t y = py - height - m4;
    if (y < ry) y = py + m4;
    // The outer max wins when the menu is larger than the area, which keeps its top left corner
    // visible.
    x = std::max(std::min(x, rx + rw - width), rx);
    y = std::max(std::min(y, ry + rh - height), ry);
    auto clamp = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {clamp(x), clamp(y)};
}

std::expected<void, std::string> tray_menu_ready(DesktopHost& host, double height) {
    if (!host.windows.exists(manifest::kTrayMenuLabel)) return {};
    std::optional<TrayMenuAnchor> anchor;
    {
        // The anchor is taken and cleared under one lock, so each stored anchor opens the menu at
        // most once.
        auto stored = lock_ignoring_poison(host.state.tray_menu_anchor);
        anchor = *stored;
        *stored = std::nullopt;
    }
    if (!anchor) return {};
    double scale = 1.0;
    if (auto read = host.windows.scale_factor(manifest::kTrayMenuLabel)) scale = std::max(*read, 0.01);
    // NaN is handled apart because std::clamp would pass it through.
    const double h = std::isnan(height) ? 80.0 : std::clamp(height, 80.0, 640.0);
    (void)host.windows.set_inner_size(manifest::kTrayMenuLabel, kMenuWidth, h);
    // The window is sized in logical units but placed in pixels: at scale 1.5 the 244 wide menu
    // counts as 366.
    const std::uint32_t width_px = round_to_u32(kMenuWidth * scale);
    const std::uint32_t height_px = round_to_u32(h * scale);

    // The base area serves only when no monitor is found to contain the anchor.
    platform::ScreenRect area = monitor_rects(host.windows).base;
    if (auto monitors = host.windows.monitors()) {
        if (auto holder = platform::monitor_containing(
                *monitors, {truncate_i32(anchor->x), truncate_i32(anchor->y)}))
            area = holder->work_area;
    }
    const auto at = tray_menu_position(anchor->x, anchor->y, width_px, height_px, scale, area);
    (void)host.windows.set_outer_position(manifest::kTrayMenuLabel, at);
    host.state.tray_menu_focused.store(false);
    // Only a failure to show is reported; sizing, placing and focusing are best effort.
    if (auto shown = host.windows.show(manifest::kTrayMenuLabel); !shown) return std::unexpected(shown.error());
    // A window manager that has not yet taken in the previous menu's hide maps the window
    // where that menu stood; placed again once shown, it goes where this click asks.
    (void)host.windows.set_outer_position(manifest::kTrayMenuLabel, at);
    (void)host.windows.focus(manifest::kTrayMenuLabel);
    return {};
}

void tray_menu_action(DesktopHost& host, std::string_view id) {
    hide_tray_menu(host);
    if (id == "show") {
        (void)show_main_window(host);
    } else if (id == "answer" || id == "end" || id == "mute" || id == "mini") {
        // The id needs no JSON escaping, since this branch admits just four fixed words.
        host.loop.emit("softphone://tray-action", fmt::format(R"({{"action":"{}"}})", id));
    } else if (id == "quit") {
        // Quit from the tray ends without hanging up.
        host.state.quitting.store(true);
        // The quitting flag is stored before this call, so whatever reads it during the exit
        // already sees true. An unknown id does no more than hide the menu.
        host.loop.exit_app(0);
    }
}

void tray_menu_close(DesktopHost& host) { hide_tray_menu(host); }

std::string softphone_tray_menu(bool registered, std::uint64_t active_calls, std::uint32_t unread_vm) {
    return fmt::format(
        R"({{"showLabel":"Show softphone","quitLabel":"Quit","registered":{},"activeCalls":{},"tooltip":"VYN Softphone — {}; calls={}; vm={}"}})",
        registered ? "true" : "false", active_calls, registered ? "online" : "offline", active_calls, unread_vm);
}

}  // namespace vyn::desktop::integration
