/*
 * Keeps windows, monitors and a call log in memory, so that code written against the window
 * interface runs without a display. The window and monitor operations, apart from exists(), take
 * the lock, let enter() log the call and answer with a failure, and then read or change the stored
 * state. Setup calls skip enter() and leave no log line. Nothing reacts by itself: no operation
 * sends an event, and the installed handler runs only through fire().
 */
#include "desktop/platform/windows/fake_window_ops.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vyn::desktop::platform {
namespace {

// %g drops trailing zeros and keeps six significant digits, so the log reads "800x600" or
// "800.5x600".
std::string pair_text(const std::optional<std::pair<double, double>>& size) {
    if (!size) return "none";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%gx%g", size->first, size->second);
    return buffer;
}

}  // namespace

// Replaces the state of a window that already has this label.
void FakeWindowOps::add_window(std::string label, Window window) {
    std::lock_guard lock(mutex_);
    windows_.insert_or_assign(std::move(label), window);
}

void FakeWindowOps::add_window(std::string label) { add_window(std::move(label), Window{}); }

// Unlike close(), it writes no log line and accepts a label that does not exist.
void FakeWindowOps::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

// Gives direct access to a window's state, and throws for an unknown label. The reference stays
// good while other windows come and go, but ends with its own window.
FakeWindowOps::Window& FakeWindowOps::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) throw std::logic_error("no fake window " + std::string(label));
    return it->second;
}

// `primary` is an index into `monitors` and is not checked here; primary_monitor() treats one past
// the end as none. Windows keep their own index, so a shorter list can leave them on no monitor.
void FakeWindowOps::set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}

// Works by name for all windows and lasts until succeed() gets the same name, which must be the
// one the operation passes to enter().
void FakeWindowOps::fail(std::string operation, std::string text) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(std::move(operation), std::move(text));
}

void FakeWindowOps::succeed(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
}

// Returns a copy, so the caller's list does not grow as further operations run.
std::vector<std::string> FakeWindowOps::log() const {
    std::lock_guard lock(const_cast<std::recursive_mutex&>(mutex_));
    return log_;
}

void FakeWindowOps::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Does not lock; the caller must hold the mutex.
std::optional<std::string> FakeWindowOps::enter(const std::string& operation, std::string_view label,
                                                const std::string& detail) {
    std::string line = operation;
    if (!label.empty()) line += " " + std::string(label);
    if (!detail.empty()) line += " " + detail;
    // Logged before the checks, so a call that fails shows up too. Empty parts leave no gap:
    // "monitors", "show main", "set_inner_size main 800x600".
    log_.push_back(line);
    // A failure set with fail() is reported ahead of a missing window.
    if (auto it = failures_.find(operation); it != failures_.end()) return it->second;
    if (!label.empty() && windows_.find(label) == windows_.end()) return "window not found: " + std::string(label);
    return std::nullopt;
}

// Declares the lock and `w` in the calling method, so both last until it returns and the macro
// fits once per method. By the time find() is dereferenced, enter() has refused a label that names
// no window.
#define VYN_FAKE_ENTER(op, label, detail)                                        \
    std::lock_guard lock(mutex_);                                                \
    if (auto failed = enter(op, label, detail)) return std::unexpected(*failed); \
    auto& w = windows_.find(label)->second

// Neither logged nor affected by fail().
bool FakeWindowOps::exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
}

WindowResult<void> FakeWindowOps::create(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    // The label is passed as the detail, because enter() would refuse it as a window that is not
    // there yet. The log line is still "create main".
    if (auto failed = enter("create", "", options.label)) return std::unexpected(*failed);
    Window w;
    w.options = options;
    w.url = options.url;
    w.visible = options.visible;
    w.focused = options.focused;
    w.resizable = options.resizable;
    w.on_top = options.always_on_top;
    w.logical_size = std::pair{options.width, options.height};
    // A new window has scale 1, so logical and physical sizes agree, and the outer size equals the
    // inner one because no frame is modelled.
    w.inner = w.outer = {static_cast<std::uint32_t>(std::lround(options.width)),
                         static_cast<std::uint32_t>(std::lround(options.height))};
    w.min_size = options.min_size;
    // With monitors set but no primary, the window goes on the first one.
    if (!monitors_.empty()) w.monitor = primary_.value_or(0);
    windows_.insert_or_assign(options.label, w);
    return {};
}
WindowResult<void> FakeWindowOps::navigate(std::string_view label, std::string_view url) {
    VYN_FAKE_ENTER("navigate", label, std::string(url));
    w.url = url;
    return {};
}
WindowResult<void> FakeWindowOps::show(std::string_view label) {
    VYN_FAKE_ENTER("show", label, "");
    w.visible = true;
    return {};
}
WindowResult<void> FakeWindowOps::hide(std::string_view label) {
    VYN_FAKE_ENTER("hide", label, "");
    w.visible = false;
    // Focus is lost with visibility, and show() does not give it back.
    w.focused = false;
    return {};
}
// Each window has its own flag: the others keep theirs, and a hidden or minimised window stays so.
WindowResult<void> FakeWindowOps::focus(std::string_view label) {
    VYN_FAKE_ENTER("focus", label, "");
    w.focused = true;
    return {};
}
WindowResult<void> FakeWindowOps::minimize(std::string_view label) {
    VYN_FAKE_ENTER("minimize", label, "");
    w.minimized = true;
    return {};
}
WindowResult<void> FakeWindowOps::unminimize(std::string_view label) {
    VYN_FAKE_ENTER("unminimize", label, "");
    w.minimized = false;
    return {};
}
// Leaves a log line and nothing else: the window stays and the handler is not asked. A test that
// wants an answer to the close calls fire() itself.
WindowResult<void> FakeWindowOps::request_close(std::string_view label) {
    VYN_FAKE_ENTER("request_close", label, "");
    (void)w;
    return {};
}
// Removes the window at once without asking the handler. enter() has checked the label, so find()
// has something to erase.
WindowResult<void> FakeWindowOps::close(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto failed = enter("close", label)) return std::unexpected(*failed);
    windows_.erase(windows_.find(label));
    return {};
}
// Logged only; the stored position does not change.
WindowResult<void> FakeWindowOps::center(std::string_view label) {
    VYN_FAKE_ENTER("center", label, "");
    (void)w;
    return {};
}
WindowResult<bool> FakeWindowOps::is_minimized(std::string_view label) {
    VYN_FAKE_ENTER("is_minimized", label, "");
    return w.minimized;
}
WindowResult<bool> FakeWindowOps::is_maximized(std::string_view label) {
    VYN_FAKE_ENTER("is_maximized", label, "");
    return w.maximized;
}
WindowResult<bool> FakeWindowOps::is_fullscreen(std::string_view label) {
    VYN_FAKE_ENTER("is_fullscreen", label, "");
    return w.fullscreen;
}
WindowResult<bool> FakeWindowOps::is_visible(std::string_view label) {
    VYN_FAKE_ENTER("is_visible", label, "");
    return w.visible;
}
WindowResult<ScreenPoint> FakeWindowOps::outer_position(std::string_view label) {
    VYN_FAKE_ENTER("outer_position", label, "");
    return w.position;
}
WindowResult<PixelSize> FakeWindowOps::outer_size(std::string_view label) {
    VYN_FAKE_ENTER("outer_size", label, "");
    return w.outer;
}
WindowResult<PixelSize> FakeWindowOps::inner_size(std::string_view label) {
    VYN_FAKE_ENTER("inner_size", label, "");
    return w.inner;
}
WindowResult<double> FakeWindowOps::scale_factor(std::string_view label) {
    VYN_FAKE_ENTER("scale_factor", label, "");
    return w.scale;
}
WindowResult<std::optional<MonitorInfo>> FakeWindowOps::current_monitor(std::string_view label) {
    VYN_FAKE_ENTER("current_monitor", label, "");
    // No monitor, or an index past the end of the list, is a success with an empty value rather
    // than an error.
    if (!w.monitor || *w.monitor >= monitors_.size()) return std::optional<MonitorInfo>{};
    return std::optional<MonitorInfo>(monitors_[*w.monitor]);
}
WindowResult<std::vector<MonitorInfo>> FakeWindowOps::monitors() {
    std::lock_guard lock(mutex_);
    if (auto failed = enter("monitors", "")) return std::unexpected(*failed);
    return monitors_;
}
WindowResult<std::optional<MonitorInfo>> FakeWindowOps::primary_monitor() {
    std::lock_guard lock(mutex_);
    if (auto failed = enter("primary_monitor", "")) return std::unexpected(*failed);
    if (!primary_ || *primary_ >= monitors_.size()) return std::optional<MonitorInfo>{};
    return std::optional<MonitorInfo>(monitors_[*primary_]);
}
WindowResult<void> FakeWindowOps::set_outer_position(std::string_view label, ScreenPoint at) {
    VYN_FAKE_ENTER("set_outer_position", label, std::to_string(at.x) + "," + std::to_string(at.y));
    w.position = at;
    return {};
}
WindowResult<void> FakeWindowOps::set_inner_size(std::string_view label, double width, double height) {
    VYN_FAKE_ENTER("set_inner_size", label, pair_text(std::pair{width, height}));
    w.logical_size = std::pair{width, height};
    // The arguments are logical: 800x600 at scale 1.5 is stored as 1200x900. min_size and max_size
    // are recorded elsewhere and do not limit the result.
    w.inner = {static_cast<std::uint32_t>(std::lround(width * w.scale)),
               static_cast<std::uint32_t>(std::lround(height * w.scale))};
    w.outer = w.inner;
    return {};
}
WindowResult<void> FakeWindowOps::set_min_size(std::string_view label,
                                               std::optional<std::pair<double, double>> size) {
    VYN_FAKE_ENTER("set_min_size", label, pair_text(size));
    w.min_size = size;
    return {};
}
WindowResult<void> FakeWindowOps::set_max_size(std::string_view label,
                                               std::optional<std::pair<double, double>> size) {
    VYN_FAKE_ENTER("set_max_size", label, pair_text(size));
    w.max_size = size;
    return {};
}
WindowResult<void> FakeWindowOps::set_resizable(std::string_view label, bool resizable) {
    VYN_FAKE_ENTER("set_resizable", label, resizable ? "true" : "false");
    w.resizable = resizable;
    return {};
}
WindowResult<void> FakeWindowOps::set_always_on_top(std::string_view label, bool on_top) {
    VYN_FAKE_ENTER("set_always_on_top", label, on_top ? "true" : "false");
    w.on_top = on_top;
    return {};
}

#undef VYN_FAKE_ENTER

void FakeWindowOps::set_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Writes no log line and does not check that the label exists.
bool FakeWindowOps::fire(std::string_view label, const WindowEvent& event) {
    WindowEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called after its release, so the handler may install another
        // one, or wait for a thread that uses these operations, without a deadlock.
        handler = handler_;
    }
    return handler ? handler(label, event) : true;
}

}  // namespace vyn::desktop::platform
