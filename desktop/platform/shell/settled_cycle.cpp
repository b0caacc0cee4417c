#include "desktop/platform/shell/settled_cycle.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/platform/shell/invoke_messages.hpp"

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
    last_command_end_ = ++generation_;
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

void SettledCycle::status_unchanged(Token started) {
    std::lock_guard lock(mutex_);
    status_at_ = started;
}

void SettledCycle::status_moved(Token started, HeldRead read) {
    std::lock_guard lock(mutex_);
    status_ = std::move(read);
    status_at_ = started;
    unsettle();
}

std::optional<std::string> SettledCycle::held_status_reply() {
    std::lock_guard lock(mutex_);
    // The status read after the last command: one still under way or finished since may
    // have changed it (a registration the page just asked for), and the page waits for that.
    if (!status_ || commands_ != 0 || status_at_ <= last_command_end_) return std::nullopt;
    pages_keep_ = true;
    const auto held = status_();
    return settled_read_reply(held.value_json, held.hold, held.countdowns);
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

bool is_status_read(std::string_view name) { return name == "softphone_registration_status"; }

bool leaves_calls_alone(std::string_view name) {
    // The call screen's reads, once a second through a call: the strip's levels and the
    // figures under the timer. Counted as commands, each would end a settled cycle and tell
    // the pages to ask again every second.
    constexpr std::array<std::string_view, 3> in_call_reads{"softphone_call_audio_levels", "softphone_media_stats",
                                                            "softphone_qos_report"};
    return is_cycle_command(name) || is_status_read(name) || std::ranges::find(in_call_reads, name) != in_call_reads.end();
}

}  // namespace vyn::desktop::platform
