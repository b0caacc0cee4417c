#include "desktop/app/wiring/event_relay.hpp"

#include <utility>

namespace vyn::desktop {

void ShellEventRelay::attach(platform::EventEmitter* shell) {
    std::lock_guard lock(mutex_);
    shell_ = shell;
}

void ShellEventRelay::emit(std::string_view event, std::string payload_json) {
    // The shell's emit only queues work for its main thread, so holding the lock
    // across it keeps detach() from returning while an emit is under way.
    std::lock_guard lock(mutex_);
    if (shell_) shell_->emit(event, std::move(payload_json));
}

}  // namespace vyn::desktop
