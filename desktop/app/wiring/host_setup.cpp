/*
 * Carries out the start-up steps on a shared Host: starting threads and pool tasks, showing the
 * main window, and running the bodies of the long-lived loops. The constructor only stores its
 * arguments, and the Host's parts are looked up when a step runs, so they must exist by then.
 * Thread bodies do not start threads themselves; the caller passes them to spawn_thread. The link
 * and launch-at-login steps do nothing here and are left for a subclass to override.
 */
#include "desktop/app/wiring/host_setup.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "core/runtime/named_thread.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/app/inbound_bridge.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/app/quality_report_sink.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/startup_update.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/app/wiring/event_relay.hpp"
#include "desktop/audio/call_audio_backend.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/lab/enroll/install_and_register.hpp"
#include "desktop/lab/enroll/lab_enroll.hpp"
#include "desktop/lab/journeys/lab_journeys.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/logs/pump/core_log_pump.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"

namespace vyn::desktop {

namespace {

// Writes by length because a string_view need not end in a null character. No newline is added, so
// the caller supplies it.
void write_to_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Builds the bridge on this thread's stack and stays in its loop for good. The bridge is given the
// Host's parts directly, so the Host must live as long as the thread does.
[[noreturn]] void run_inbound_bridge(const std::shared_ptr<Host>& host) {
    auto& engine = required(host->engine, "EngineState");
    InboundBridge bridge(required(host->update, "UpdateState"), engine, required(host->inbound, "InboundState"),
                         AnnouncementPorts{engine, required(host->events, "EventEmitter"),
                                           required(host->notifier, "DesktopNotifier"), write_to_stderr},
                         [](std::string_view level, std::string_view line) { logs::app_log(level, line); });
    // This has to come before run, which does not return.
    bridge.report_to(host->settled_cycle);
    bridge.run([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace

HostSetup::HostSetup(std::shared_ptr<Host> host, platform::WindowShell& shell, std::vector<std::string> args)
    : host_(std::move(host)), shell_(shell), args_(std::move(args)) {}

// Starts a detached thread and tells whether it could be started. Nothing can join it later, so
// the body must own or outlive whatever it uses. The catch covers only a failed start: an
// exception leaving the body is on the other thread and would end the process.
bool HostSetup::spawn_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)]() mutable {
            // The name is set from inside because the call applies to the current thread; an empty
            // name leaves it unchanged.
            if (!name.empty()) runtime::set_current_thread_name(std::move(name));
            body();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Queues the task on the command host's pool instead of giving it a thread of its own.
void HostSetup::spawn_task(std::function<void()> task) {
    required(host_->commands, "CommandHost").pool().submit(std::move(task));
}

void HostSetup::write_stderr(std::string_view line) { write_to_stderr(line); }

void HostSetup::desktop_setup() {
    // The flag must match a whole argument, so "--minimized=1" would still show the window.
    if (std::ranges::find(args_, std::string("--minimized")) == args_.end()) shell_.show_window("main");
}

// A host without the desktop integration has no links and no launch at login.
void HostSetup::route_incoming_links(const std::vector<std::string>&) {}
void HostSetup::register_open_url_handler() {}
std::optional<std::vector<std::string>> HostSetup::current_deep_links() { return std::nullopt; }
void HostSetup::ensure_launch_at_login_default() {}

// The exchange reads and sets the flag in one step, so of two simultaneous callers only one sees
// false and gets true. Nothing here clears the flag again.
bool HostSetup::claim_inbound_thread() {
    return !required(host_->inbound, "InboundState").thread_started.exchange(true);
}

void HostSetup::inbound_thread_body() { run_inbound_bridge(host_); }

void HostSetup::run_lab_journey(std::string plan) { lab::app_journey_thread(host_, std::move(plan)); }
void HostSetup::run_lab_outbound(std::string plan) { lab::outbound_journey_thread(host_, std::move(plan)); }
void HostSetup::run_lab_inbound(std::string plan) { lab::inbound_journey_thread(host_, std::move(plan)); }

void HostSetup::lab_enroll_task(std::string link_file, std::string receipt) {
    // The callback holds its own pointer to the engine state, so it does not depend on this object
    // while enrolment runs.
    lab::run_lab_enroll(lab::LabEnrollPaths{std::move(link_file), std::move(receipt)}, host_->package_version,
                        [engine = host_->engine](account::AccountConfig account) {
                            return lab::install_and_register(*engine, std::move(account));
                        });
}

void HostSetup::core_log_pump() { logs::core_log_pump(required(host_->engine, "EngineState")); }

void HostSetup::attach_quality_report_sink() {
    // The sink shares ownership of the event emitter, so the emitter lives at least as long as the
    // sink does.
    auto sink = std::make_shared<HostQualityReportSink>(host_->events);
    required(host_->engine, "EngineState").audio->set_quality_report_sink(std::move(sink));
}

void HostSetup::update_e2e_task() {
    // The wait is passed in as a function and blocks the calling thread, so this belongs on a
    // thread that may sleep.
    update::run_startup_update(*host_, [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
}

void HostSetup::automatic_update_loop() { update::automatic_update_loop(*host_); }

}  // namespace vyn::desktop
