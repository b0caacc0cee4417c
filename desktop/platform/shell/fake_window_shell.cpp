#include "desktop/platform/shell/fake_window_shell.hpp"

#include <algorithm>
#include <future>

namespace vyn::desktop::platform {

std::expected<void, std::string> FakeWindowShell::create_window(const WindowSpec& wanted) {
    std::lock_guard lock(mutex_);
    if (!create_error_.empty()) return std::unexpected(create_error_);
    windows_.push_back(wanted);
    return {};
}

bool FakeWindowShell::show_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    const bool known = std::ranges::any_of(windows_, [&](const WindowSpec& w) { return w.label == label; });
    if (known) shown_.emplace_back(label);
    return known;
}

void FakeWindowShell::set_invoke_handler(InvokeHandler handler) {
    std::lock_guard lock(mutex_);
    invoke_handler_ = std::move(handler);
}

void FakeWindowShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload_json)});
}

int FakeWindowShell::run(std::function<void(RunEvent)> on_run_event) {
    on_run_event_ = std::move(on_run_event);
    on_run_event_(RunEvent::ready);
    on_run_event_(RunEvent::exit_requested);
    on_run_event_(RunEvent::exit);
    return 0;
}

void FakeWindowShell::request_exit() {
    if (on_run_event_) on_run_event_(RunEvent::exit_requested);
}

std::vector<WindowSpec> FakeWindowShell::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

std::vector<std::string> FakeWindowShell::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<FakeWindowShell::Emitted> FakeWindowShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

void FakeWindowShell::fail_create_window(std::string error) {
    std::lock_guard lock(mutex_);
    create_error_ = std::move(error);
}

InvokeReply FakeWindowShell::invoke(const Invocation& call) {
    InvokeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = invoke_handler_;
    }
    if (!handler) return std::unexpected(std::string("no invoke handler"));
    std::promise<InvokeReply> reply;
    auto answer = reply.get_future();
    handler(call, [&reply](InvokeReply outcome) { reply.set_value(std::move(outcome)); });
    return answer.get();
}

}  // namespace vyn::desktop::platform
