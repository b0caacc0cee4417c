#include "desktop/platform/shell/settled_cycle.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vyn::desktop::platform {

SettledCycle::Token SettledCycle::cycle_started() {
    std::lock_guard lock(mutex_);
    return ++generation_;
}

void SettledCycle::cycle_ended(Token started, bool quiet) {
    std::lock_guard lock(mutex_);
    if (quiet && started == generation_ && commands_ == 0) {
        quiet_at_ = started;
        return;
    }
    // The table moved, the cycle failed, or a command ran meanwhile.
    quiet_at_.reset();
    unsettle();
}

void SettledCycle::command_started() {
    std::lock_guard lock(mutex_);
    ++generation_;
    ++commands_;
    quiet_at_.reset();
    unsettle();
}

void SettledCycle::command_finished() {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (commands_ > 0) --commands_;
}

std::optional<SettledCycle::Token> SettledCycle::settled_now() {
    std::lock_guard lock(mutex_);
    if (quiet_at_ == generation_ && commands_ == 0) return generation_;
    return std::nullopt;
}

bool SettledCycle::keep(Token token) {
    std::lock_guard lock(mutex_);
    if (quiet_at_ != token || generation_ != token) return false;
    pages_keep_ = true;
    return true;
}

void SettledCycle::on_unsettled(std::function<void()> tell_pages) {
    std::lock_guard lock(mutex_);
    tell_pages_ = std::move(tell_pages);
}

void SettledCycle::unsettle() {
    if (!std::exchange(pages_keep_, false)) return;
    if (tell_pages_) tell_pages_();
}

bool is_cycle_command(std::string_view name) {
    constexpr std::array<std::string_view, 3> names{"softphone_poll_inbound", "softphone_incoming_ids",
                                                    "softphone_call_control"};
    return std::ranges::find(names, name) != names.end();
}

bool leaves_calls_alone(std::string_view name) {
    return is_cycle_command(name) || name == "softphone_registration_status";
}

}  // namespace vyn::desktop::platform
