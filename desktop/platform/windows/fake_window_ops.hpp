#pragma once

#include <map>
#include <mutex>
#include <set>

#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::platform {

// Windows and monitors held in memory for tests: every operation is logged
// ("show main", "set_outer_position main 10,20", ...), any operation can be made to
// fail, and monitors may have fractional scales and negative origins.
class FakeWindowOps final : public WindowOps {
  public:
    struct Window {
        bool visible = false;
        bool minimized = false;
        bool maximized = false;
        bool fullscreen = false;
        bool focused = false;
        bool resizable = true;
        bool on_top = false;
        ScreenPoint position;
        PixelSize outer;  // physical
        PixelSize inner;  // physical
        double scale = 1.0;
        std::optional<std::pair<double, double>> min_size, max_size;
        std::optional<std::pair<double, double>> logical_size;  // last set_inner_size
        std::optional<std::size_t> monitor;  // index into monitors; none: on no monitor
        WindowOptions options;                // as created
        std::string url;
        bool operator==(const Window&) const = default;
    };

    // Setup and inspection.
    void add_window(std::string label, Window window);
    void add_window(std::string label);
    void remove_window(std::string_view label);
    Window& window(std::string_view label);
    void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary);
    // Makes the named operation fail with `text` ("show", "set_inner_size", "monitors", ...).
    void fail(std::string operation, std::string text = "window operation failed");
    void succeed(const std::string& operation);
    std::vector<std::string> log() const;
    void clear_log();
    // Hands an event to the installed handler as a real shell would; its answer, or
    // true when no handler is installed.
    bool fire(std::string_view label, const WindowEvent& event);

    bool exists(std::string_view label) override;
    WindowResult<void> create(const WindowOptions& options) override;
    WindowResult<void> navigate(std::string_view label, std::string_view url) override;
    WindowResult<void> show(std::string_view label) override;
    WindowResult<void> hide(std::string_view label) override;
    WindowResult<void> focus(std::string_view label) override;
    WindowResult<void> minimize(std::string_view label) override;
    WindowResult<void> unminimize(std::string_view label) override;
    WindowResult<void> request_close(std::string_view label) override;
    WindowResult<void> close(std::string_view label) override;
    WindowResult<void> center(std::string_view label) override;
    WindowResult<bool> is_minimized(std::string_view label) override;
    WindowResult<bool> is_maximized(std::string_view label) override;
    WindowResult<bool> is_fullscreen(std::string_view label) override;
    WindowResult<bool> is_visible(std::string_view label) override;
    WindowResult<ScreenPoint> outer_position(std::string_view label) override;
    WindowResult<PixelSize> outer_size(std::string_view label) override;
    WindowResult<PixelSize> inner_size(std::string_view label) override;
    WindowResult<double> scale_factor(std::string_view label) override;
    WindowResult<std::optional<MonitorInfo>> current_monitor(std::string_view label) override;
    WindowResult<std::vector<MonitorInfo>> monitors() override;
    WindowResult<std::optional<MonitorInfo>> primary_monitor() override;
    WindowResult<void> set_outer_position(std::string_view label, ScreenPoint at) override;
    WindowResult<void> set_inner_size(std::string_view label, double width, double height) override;
    WindowResult<void> set_min_size(std::string_view label, std::optional<std::pair<double, double>> size) override;
    WindowResult<void> set_max_size(std::string_view label, std::optional<std::pair<double, double>> size) override;
    WindowResult<void> set_resizable(std::string_view label, bool resizable) override;
    WindowResult<void> set_always_on_top(std::string_view label, bool on_top) override;
    void set_event_handler(WindowEventHandler handler) override;

  private:
    // Logs the call; the failure text when the operation is set to fail or the window is
    // missing (label empty: no window needed).
    std::optional<std::string> enter(const std::string& operation, std::string_view label,
                                     const std::string& detail = {});

    std::recursive_mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
    std::vector<MonitorInfo> monitors_;
    std::optional<std::size_t> primary_;
    std::map<std::string, std::string> failures_;
    std::vector<std::string> log_;
    WindowEventHandler handler_;
};

}  // namespace vyn::desktop::platform
