/*
 * Builds a table of callables that carry out the host's start-up steps. Building it runs none of
 * the steps bound here; they act on the Host later, when called, and look up its parts at that
 * point. The closures that need the Host hold shared pointers to it, so the table and its copies
 * keep the Host alive. The shell is held only by reference and must outlive them.
 */
#include "desktop/app/wiring/setup_services.hpp"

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
#include "desktop/lab/journeys/lab_launch.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/logs/pump/core_log_pump.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"

namespace vyn::desktop {

namespace {

// The length is passed because the view may lack a null terminator. The line is written as given,
// without an added newline.
void write_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Runs the inbound bridge for the rest of the thread's life. The bridge lives on this stack and
// uses parts of the Host, which the caller's pointer must keep alive throughout.
[[noreturn]] void run_inbound_bridge(const std::shared_ptr<Host>& host) {
    auto& engine = required(host->engine, "EngineState");
    InboundBridge bridge(required(host->update, "UpdateState"), engine, required(host->inbound, "InboundState"),
                         AnnouncementPorts{engine, required(host->events, "EventEmitter"),
                                           required(host->notifier, "DesktopNotifier"), write_stderr},
                         [](std::string_view level, std::string_view line) { logs::app_log(level, line); });
    // Set before the loop starts, because control never comes back from run.
    bridge.report_to(host->settled_cycle);
    bridge.run([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace

SetupServices host_setup_services(std::shared_ptr<Host> host, platform::WindowShell& shell,
                                  const std::vector<std::string>& args) {
    SetupServices s;
    // Returns false when the system cannot start another thread. Once started, the thread is
    // detached and owns its name and body, so the caller's copies may go away at once.
    s.spawn_thread = [](std::string name, std::function<void()> body) {
        try {
            std::thread([name = std::move(name), body = std::move(body)]() mutable {
                // Naming works on the current thread, hence the call inside the new one. An empty
                // name keeps the default.
                if (!name.empty()) runtime::set_current_thread_name(std::move(name));
                body();
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    };
    // The pool is looked up at each call, so the command host may be made after this table but
    // before the first task.
    s.spawn_task = [host](std::function<void()> task) {
        required(host->commands, "CommandHost").pool().submit(std::move(task));
    };
    s.write_stderr = write_stderr;

    // Stand-in until the desktop set-up lands: it shows `main` unless the system
    // started the application at login.
    s.desktop_setup = [&shell, args] {
        // Arguments are compared whole and case-sensitively. They were copied into the closure, so
        // the caller's vector need not survive.
        if (std::ranges::find(args, std::string("--minimized")) == args.end()) shell.show_window("main");
    };
    // Deep links (route_incoming_links, register_open_url_handler, current_deep_links)
    // and launch at login (ensure_launch_at_login_default) are bound here by their owner.

    s.claim_inbound_thread = [host] { return !required(host->inbound, "InboundState").thread_started.exchange(true); };
    // The body does not check the claim itself. A caller must first get true from
    // claim_inbound_thread, or two bridges would run on the same InboundState.
    s.inbound_thread_body = [host] { run_inbound_bridge(host); };

    // Handed the table itself, so that the lab journeys can be bound into it next to the members
    // set here.
    lab::bind_lab_journeys(s, host);

    s.lab_enroll_task = [host](std::string link_file, std::string receipt) {
        // Copied so that the callback below owns the engine state independently of the enclosing
        // closure.
        auto engine = host->engine;
        lab::run_lab_enroll(lab::LabEnrollPaths{std::move(link_file), std::move(receipt)}, host->package_version,
                            [engine](account::AccountConfig account) {
                                return lab::install_and_register(*engine, std::move(account));
                            });
    };
    s.core_log_pump = [host] { logs::core_log_pump(required(host->engine, "EngineState")); };
    // Reports reach the page only after this step has run, and it needs both the engine state and
    // the event emitter to be in place.
    s.attach_quality_report_sink = [host] {
        required(host->engine, "EngineState").audio->set_quality_report_sink(std::make_shared<HostQualityReportSink>(host->events));
    };

    // Blocks its thread during the pauses, so it should not be called where waiting is
    // unacceptable.
    s.update_e2e_task = [host] {
        update::run_startup_update(*host, [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
    };
    s.automatic_update_loop = [host] { update::automatic_update_loop(*host); };
    return s;
}

}  // namespace vyn::desktop
