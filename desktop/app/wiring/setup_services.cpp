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

void write_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

[[noreturn]] void run_inbound_bridge(const std::shared_ptr<AppHandle>& app) {
    auto& engine = app->state<EngineState>();
    InboundBridge bridge(app->state<update::UpdateState>(), engine, app->state<InboundState>(),
                         AnnouncementPorts{engine, app->state<ShellEventRelay>(), app->state<platform::DesktopNotifier>(),
                                           write_stderr},
                         [](std::string_view level, std::string_view line) { logs::app_log(level, line); });
    bridge.report_to(app->try_state<platform::SettledCycle>());
    bridge.run([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace

SetupServices host_setup_services(std::shared_ptr<AppHandle> app, platform::WindowShell& shell,
                                  const std::vector<std::string>& args) {
    SetupServices s;
    s.spawn_thread = [](std::string name, std::function<void()> body) {
        try {
            std::thread([name = std::move(name), body = std::move(body)]() mutable {
                if (!name.empty()) runtime::set_current_thread_name(std::move(name));
                body();
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    };
    s.spawn_task = [app](std::function<void()> task) { commands::command_host(*app).pool().submit(std::move(task)); };
    s.write_stderr = write_stderr;

    // Stand-in until the desktop set-up lands: it shows `main` unless the system
    // started the application at login.
    s.desktop_setup = [&shell, args] {
        if (std::ranges::find(args, std::string("--minimized")) == args.end()) shell.show_window("main");
    };
    // Deep links (route_incoming_links, register_open_url_handler, current_deep_links)
    // and launch at login (ensure_launch_at_login_default) are bound here by their owner.

    s.claim_inbound_thread = [app] { return !app->state<InboundState>().thread_started.exchange(true); };
    s.inbound_thread_body = [app] { run_inbound_bridge(app); };

    lab::bind_lab_journeys(s, app);

    s.lab_enroll_task = [app](std::string link_file, std::string receipt) {
        auto engine = app->try_state<EngineState>();
        lab::run_lab_enroll(lab::LabEnrollPaths{std::move(link_file), std::move(receipt)}, app->package_version(),
                            [engine](account::AccountConfig account) {
                                return lab::install_and_register(*engine, std::move(account));
                            });
    };
    s.core_log_pump = [app] { logs::core_log_pump(*app); };
    s.attach_quality_report_sink = [app] {
        auto relay = app->try_state<ShellEventRelay>();
        app->state<EngineState>().audio->set_quality_report_sink(std::make_shared<HostQualityReportSink>(relay));
    };

    s.update_e2e_task = [app] {
        update::run_startup_update(*app, [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
    };
    s.automatic_update_loop = [app] { update::automatic_update_loop(*app); };
    return s;
}

}  // namespace vyn::desktop
