/*
 * Passes requests to show a window on to the shell and answers nearly all others with one fixed
 * error. The existence check is a plain label comparison, and focus goes through show, so those
 * two requests fail in the same way. No window state is kept here.
 */
#include "desktop/setup/shell_window_ops.hpp"

#include "desktop/integration/desktop_host.hpp"

namespace vyn::desktop::setup {
namespace {

// std::unexpected<std::string> converts to a WindowResult of any value type, so one helper serves
// the void, bool, size and monitor operations alike.
std::unexpected<std::string> unavailable() { return std::unexpected(std::string("window operation not available")); }

}  // namespace

using platform::MonitorInfo;
using platform::PixelSize;
using platform::ScreenPoint;
using platform::WindowResult;

// Compares the label without asking the shell, so true does not promise that show will succeed.
bool ShellWindowOps::exists(std::string_view label) { return label == integration::kMainWindow; }
// The options are not looked at and no window is made.
WindowResult<void> ShellWindowOps::create(const platform::WindowOptions&) { return unavailable(); }
WindowResult<void> ShellWindowOps::navigate(std::string_view, std::string_view) { return unavailable(); }
WindowResult<void> ShellWindowOps::show(std::string_view label) {
    // The label goes to the shell as given, without the exists check. If the shell answers false
    // for "tray", the error reads "window tray not found".
    if (!shell_.show_window(label)) return std::unexpected("window " + std::string(label) + " not found");
    return {};
}
WindowResult<void> ShellWindowOps::hide(std::string_view) { return unavailable(); }
// Showing a window presents it, which raises and focuses it.
WindowResult<void> ShellWindowOps::focus(std::string_view label) { return show(label); }
WindowResult<void> ShellWindowOps::minimize(std::string_view) { return unavailable(); }
WindowResult<void> ShellWindowOps::unminimize(std::string_view) { return unavailable(); }
WindowResult<void> ShellWindowOps::request_close(std::string_view) { return unavailable(); }
WindowResult<void> ShellWindowOps::close(std::string_view) { return unavailable(); }
WindowResult<void> ShellWindowOps::center(std::string_view) { return unavailable(); }
// The state queries fail rather than answer false, so a caller must test for the error before
// reading the value.
WindowResult<bool> ShellWindowOps::is_minimized(std::string_view) { return unavailable(); }
WindowResult<bool> ShellWindowOps::is_maximized(std::string_view) { return unavailable(); }
WindowResult<bool> ShellWindowOps::is_fullscreen(std::string_view) { return unavailable(); }
WindowResult<bool> ShellWindowOps::is_visible(std::string_view) { return unavailable(); }
WindowResult<ScreenPoint> ShellWindowOps::outer_position(std::string_view) { return unavailable(); }
WindowResult<PixelSize> ShellWindowOps::outer_size(std::string_view) { return unavailable(); }
WindowResult<PixelSize> ShellWindowOps::inner_size(std::string_view) { return unavailable(); }
WindowResult<double> ShellWindowOps::scale_factor(std::string_view) { return unavailable(); }
// An error differs from an empty optional: it says the question cannot be answered, not that there
// is no monitor.
WindowResult<std::optional<MonitorInfo>> ShellWindowOps::current_monitor(std::string_view) { return unavailable(); }
WindowResult<std::vector<MonitorInfo>> ShellWindowOps::monitors() { return unavailable(); }
WindowResult<std::optional<MonitorInfo>> ShellWindowOps::primary_monitor() { return unavailable(); }
// The setters ignore their arguments and leave the window as it was.
WindowResult<void> ShellWindowOps::set_outer_position(std::string_view, ScreenPoint) { return unavailable(); }
WindowResult<void> ShellWindowOps::set_inner_size(std::string_view, double, double) { return unavailable(); }
WindowResult<void> ShellWindowOps::set_min_size(std::string_view, std::optional<std::pair<double, double>>) {
    return unavailable();
}
WindowResult<void> ShellWindowOps::set_max_size(std::string_view, std::optional<std::pair<double, double>>) {
    return unavailable();
}
WindowResult<void> ShellWindowOps::set_resizable(std::string_view, bool) { return unavailable(); }
WindowResult<void> ShellWindowOps::set_always_on_top(std::string_view, bool) { return unavailable(); }

}  // namespace vyn::desktop::setup
