/*
 * Lets code written against the WindowOps interface run on a WindowShell that is owned elsewhere.
 * Failures come back as values in a WindowResult, so a caller has to test a result before using
 * it. Window state cannot be followed through this class, neither by the query methods nor by
 * events.
 */
#pragma once

#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::setup {

// The window operations the window shell offers today: the manifest's `main` window
// exists and can be shown and raised. Every other operation answers "window
// operation not available" and the desktop code drops it as a failed window request.
class ShellWindowOps final : public platform::WindowOps {
  public:
    // Stores a reference and takes no ownership, so the shell must outlive this object.
    explicit ShellWindowOps(platform::WindowShell& shell) : shell_(shell) {}

    // A plain bool with no room for an error: true for the main window's label, false for any
    // other.
    bool exists(std::string_view label) override;
    platform::WindowResult<void> create(const platform::WindowOptions& options) override;
    platform::WindowResult<void> navigate(std::string_view label, std::string_view url) override;
    // Succeeds when the shell reports the window as shown; otherwise the error names the label.
    platform::WindowResult<void> show(std::string_view label) override;
    platform::WindowResult<void> hide(std::string_view label) override;
    platform::WindowResult<void> focus(std::string_view label) override;
    platform::WindowResult<void> minimize(std::string_view label) override;
    platform::WindowResult<void> unminimize(std::string_view label) override;
    platform::WindowResult<void> request_close(std::string_view label) override;
    platform::WindowResult<void> close(std::string_view label) override;
    platform::WindowResult<void> center(std::string_view label) override;
    platform::WindowResult<bool> is_minimized(std::string_view label) override;
    platform::WindowResult<bool> is_maximized(std::string_view label) override;
    platform::WindowResult<bool> is_fullscreen(std::string_view label) override;
    // Gives an error even right after a successful show, so it cannot be used to decide whether
    // show is needed.
    platform::WindowResult<bool> is_visible(std::string_view label) override;
    platform::WindowResult<platform::ScreenPoint> outer_position(std::string_view label) override;
    platform::WindowResult<platform::PixelSize> outer_size(std::string_view label) override;
    platform::WindowResult<platform::PixelSize> inner_size(std::string_view label) override;
    platform::WindowResult<double> scale_factor(std::string_view label) override;
    // The type allows an error, an empty optional or a monitor; this class gives the error.
    platform::WindowResult<std::optional<platform::MonitorInfo>> current_monitor(std::string_view label) override;
    platform::WindowResult<std::vector<platform::MonitorInfo>> monitors() override;
    platform::WindowResult<std::optional<platform::MonitorInfo>> primary_monitor() override;
    platform::WindowResult<void> set_outer_position(std::string_view label, platform::ScreenPoint at) override;
    platform::WindowResult<void> set_inner_size(std::string_view label, double width, double height) override;
    platform::WindowResult<void> set_min_size(std::string_view label,
                                              std::optional<std::pair<double, double>> size) override;
    platform::WindowResult<void> set_max_size(std::string_view label,
                                              std::optional<std::pair<double, double>> size) override;
    platform::WindowResult<void> set_resizable(std::string_view label, bool resizable) override;
    platform::WindowResult<void> set_always_on_top(std::string_view label, bool on_top) override;
    // The handler is dropped on return and never called, so code waiting for a window event from
    // this object would wait for good.
    void set_event_handler(platform::WindowEventHandler) override {}

  private:
    // Being a reference, it cannot be pointed at another shell later, and it makes the object
    // non-assignable.
    platform::WindowShell& shell_;
};

}  // namespace vyn::desktop::setup
