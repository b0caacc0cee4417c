#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop::platform {

// An in-process shell for tests: records windows, shows and emitted events; posted
// work runs at once on the caller's thread; run() delivers ready, then an exit request
// and exit, unless a test asked to keep it going.
class FakeWindowShell final : public WindowShell {
  public:
    struct Emitted {
        std::string event;
        std::string payload;
        bool operator==(const Emitted&) const = default;
    };

    std::expected<void, std::string> create_window(const WindowSpec& wanted) override;
    bool show_window(std::string_view label) override;
    void post(std::function<void()> work) override { work(); }
    void set_invoke_handler(InvokeHandler handler) override;
    void emit(std::string_view event, std::string payload_json) override;
    int run(std::function<void(RunEvent)> on_run_event) override;
    void request_exit() override;

    // Inspection and driving.
    std::vector<WindowSpec> windows() const;
    std::vector<std::string> shown() const;
    std::vector<Emitted> emitted() const;
    void fail_create_window(std::string error);
    InvokeReply invoke(const Invocation& call);

  private:
    mutable std::mutex mutex_;
    std::vector<WindowSpec> windows_;
    std::vector<std::string> shown_;
    std::vector<Emitted> emitted_;
    std::string create_error_;
    InvokeHandler invoke_handler_;
    std::function<void(RunEvent)> on_run_event_;
};

}  // namespace vyn::desktop::platform
