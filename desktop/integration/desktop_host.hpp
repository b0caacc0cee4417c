#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_state.hpp"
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

// Everything desktop integration reaches in the running host. The window operations
// are main-thread only; emit and post_to_main may be used from any thread.
struct DesktopHost {
    DesktopState& state;
    platform::WindowOps& windows;
    // Emits a softphone:// event with a JSON payload to every window; failures ignored.
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // Hands work to the main thread; false once the event loop has ended.
    std::function<bool(std::function<void()>)> post_to_main;
    // Asks the application to exit with a code.
    std::function<void(int)> exit_app;
    DelayedRunner& later;
};

inline constexpr std::string_view kMeetingWindow = "meet";

}  // namespace vyn::desktop::integration
