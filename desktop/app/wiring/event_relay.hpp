#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop {

// The emitter the host's threads keep: forwards to the shell while it runs and drops
// events before it exists and after its loop has ended, so a thread that outlives
// the loop never reaches a shell that is gone.
class ShellEventRelay final : public platform::EventEmitter {
  public:
    void attach(platform::EventEmitter* shell);
    void detach() { attach(nullptr); }
    void emit(std::string_view event, std::string payload_json) override;

  private:
    std::mutex mutex_;
    platform::EventEmitter* shell_ = nullptr;  // guarded by mutex_
};

}  // namespace vyn::desktop
