#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_state.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/platform/windows/window_ops.hpp"

namespace vyn::desktop::integration {

// Runs work after a pause on a short-lived thread of its own; tests install one that
// fires when they move time.
class DelayedRunner {
  public:
    virtual ~DelayedRunner() = default;
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// A detached thread per call that sleeps, then runs the work.
class ThreadDelayedRunner final : public DelayedRunner {
  public:
    void run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

// The running host's event loop as desktop integration reaches it, from any thread:
// `emit` sends a softphone:// event with a JSON payload to every window (failures ignored).
class HostLoop : public platform::EventEmitter {
  public:
    // Hands work to the main thread; false once the event loop has ended.
    virtual bool post_to_main(std::function<void()> work) = 0;
    // Asks the application to exit with a code.
    virtual void exit_app(int code) = 0;
};

// Everything desktop integration reaches in the running host. The window operations
// are main-thread only; the loop may be used from any thread.
struct DesktopHost {
    DesktopState& state;
    platform::WindowOps& windows;
    HostLoop& loop;
    DelayedRunner& later;
};

inline constexpr std::string_view kMeetingWindow = "meet";

}  // namespace vyn::desktop::integration
