#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::platform {

// Window operations on the windows of the GTK shell, found by their label. Windows the
// shell made before these operations existed are taken in too. Main thread only; the
// shell must outlive the operations.
std::unique_ptr<WindowOps> make_gtk_window_ops(WindowShell& shell);

// Runs the default GLib main context until `done` answers true or `limit` passes; true
// when `done` did. For programs and tests that drive windows without the shell's loop.
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace vyn::desktop::platform
