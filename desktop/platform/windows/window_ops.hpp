#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::platform {

// A rectangle in physical screen pixels.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A monitor: its full rectangle, its work area (less panels and docks), both physical,
// and its scale factor (may be fractional).
struct MonitorInfo {
    ScreenRect rect;
    ScreenRect work_area;
    double scale = 1.0;
    bool operator==(const MonitorInfo&) const = default;
};

// How a window sits among other windows (X11 _NET_WM_WINDOW_TYPE).
enum class WindowTypeHint : unsigned char { normal, notification, utility };

// A window the desktop integration builds.
struct WindowOptions {
    std::string label;
    std::string url;  // an application page ("index.html?window=toast") or, for meet, a remote page
    bool app_page = true;  // false: a remote page with no command bridge and no events
    std::string title;
    double width = 0;  // inner, logical
    double height = 0;
    std::optional<std::pair<double, double>> min_size;
    bool visible = false;
    bool focused = false;
    bool decorated = true;
    bool shadow = true;
    bool transparent = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool sticky = false;  // on every workspace
    WindowTypeHint type_hint = WindowTypeHint::normal;
    bool centered = false;
    bool operator==(const WindowOptions&) const = default;
};

template <class T>
using WindowResult = std::expected<T, std::string>;

// What happened to a window, as the desktop integration sees it.
struct WindowEvent {
    enum class Kind : unsigned char { resized, moved, close_requested, focused, other };
    Kind kind = Kind::other;
    bool focus_gained = false;  // focused
};

// Called on the main thread for every event of every window; for close_requested the
// answer decides: true lets the close through (the window is destroyed), false keeps it.
using WindowEventHandler = std::function<bool(std::string_view label, const WindowEvent& event)>;

// X11 reports a minimise as a state change, not a resize; a shell turns the change into
// the Resized event the handlers expect (nothing for other state changes).
inline std::optional<WindowEvent> event_for_minimize_change(bool was_minimized, bool now_minimized) {
    if (!was_minimized && now_minimized) return WindowEvent{WindowEvent::Kind::resized, false};
    return std::nullopt;
}

// Operations on the host's labelled windows. Called on the main thread; a missing
// window is an error with the shell's text. Positions are outer (frame) top-left in
// physical pixels; sizes set here are inner sizes in logical pixels.
class WindowOps {
  public:
    virtual ~WindowOps() = default;

    virtual bool exists(std::string_view label) = 0;
    virtual WindowResult<void> create(const WindowOptions& options) = 0;
    // Points the window's web view at another page.
    virtual WindowResult<void> navigate(std::string_view label, std::string_view url) = 0;
    virtual WindowResult<void> show(std::string_view label) = 0;
    virtual WindowResult<void> hide(std::string_view label) = 0;
    virtual WindowResult<void> focus(std::string_view label) = 0;
    virtual WindowResult<void> minimize(std::string_view label) = 0;
    virtual WindowResult<void> unminimize(std::string_view label) = 0;
    // Like a click on the frame's close button: the window events decide.
    virtual WindowResult<void> request_close(std::string_view label) = 0;
    // Destroys the window.
    virtual WindowResult<void> close(std::string_view label) = 0;
    virtual WindowResult<void> center(std::string_view label) = 0;

    virtual WindowResult<bool> is_minimized(std::string_view label) = 0;
    virtual WindowResult<bool> is_maximized(std::string_view label) = 0;
    virtual WindowResult<bool> is_fullscreen(std::string_view label) = 0;
    virtual WindowResult<bool> is_visible(std::string_view label) = 0;
    virtual WindowResult<ScreenPoint> outer_position(std::string_view label) = 0;
    virtual WindowResult<PixelSize> outer_size(std::string_view label) = 0;
    virtual WindowResult<PixelSize> inner_size(std::string_view label) = 0;
    virtual WindowResult<double> scale_factor(std::string_view label) = 0;
    // The monitor that holds the window; none when it is on no monitor.
    virtual WindowResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) = 0;

    virtual WindowResult<std::vector<MonitorInfo>> monitors() = 0;
    // None when the system names no primary monitor (common on X11).
    virtual WindowResult<std::optional<MonitorInfo>> primary_monitor() = 0;

    virtual WindowResult<void> set_outer_position(std::string_view label, ScreenPoint at) = 0;
    virtual WindowResult<void> set_inner_size(std::string_view label, double width, double height) = 0;
    virtual WindowResult<void> set_min_size(std::string_view label, std::optional<std::pair<double, double>> size) = 0;
    virtual WindowResult<void> set_max_size(std::string_view label, std::optional<std::pair<double, double>> size) = 0;
    virtual WindowResult<void> set_resizable(std::string_view label, bool resizable) = 0;
    virtual WindowResult<void> set_always_on_top(std::string_view label, bool on_top) = 0;

    // One handler for the events of every window, present and future; replaces the last.
    virtual void set_event_handler(WindowEventHandler handler) = 0;
};

// The monitor whose full rectangle contains the point, first in list order.
std::optional<MonitorInfo> monitor_containing(const std::vector<MonitorInfo>& monitors, ScreenPoint point);

}  // namespace vyn::desktop::platform
