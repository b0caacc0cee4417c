// The host's real start-up on the in-process fake shell (no window, no GTK), for
// lab journey runs in tests: the same states, command layer, set-up hook and journey
// threads as the product, with the fake notification bus.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "core/logging/log_ring.hpp"
#include "core/runtime/env.hpp"
#include "desktop/app/app_setup.hpp"
#include "desktop/app/host_startup.hpp"
#include "desktop/app/wiring/event_relay.hpp"
#include "desktop/app/wiring/host_states.hpp"
#include "desktop/app/wiring/setup_services.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/lab/lab_mode.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace {

int thread_count() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vyn;
    namespace platform = vyn::desktop::platform;
    const std::vector<std::string> args(argv, argv + argc);
    desktop::prepare_lab_environment(args);
    if (std::getenv("VYN_LAB_HOST_REPORT_START")) {
        const char* accept = std::getenv("SOFTPHONE_UDP_ACCEPT_LAB");
        std::fprintf(stderr, "lab-host: threads=%d SOFTPHONE_UDP_ACCEPT_LAB=%s\n", thread_count(),
                     accept ? accept : "(unset)");
    }
    auto& env = runtime::current_env();

    std::unique_ptr<engine::SoftphoneEngine> softphone;
    auto app = std::make_shared<desktop::Host>("0.0.0-lab");
    auto relay = std::make_shared<desktop::ShellEventRelay>();
    std::shared_ptr<platform::NotificationBus> bus = std::make_shared<platform::FakeNotificationBus>();
    auto notifier = std::make_shared<platform::DesktopNotifier>(*bus);

    desktop::StartupServices services;
    services.app_log = [](std::string_view, std::string_view) {};
    services.write_stderr = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
    services.create_engine = [&]() -> std::expected<void, std::string> {
        softphone = std::make_unique<engine::SoftphoneEngine>();
        return {};
    };
    services.enable_verbose_logging = [] {
        logging::set_verbose_logging(true);
        logging::append_log_line("tovra_softphone::logging", "verbose logging enabled");
    };
    services.plugins = [] { return std::vector<desktop::ShellPlugin>{}; };
    services.manage_states = [&](std::vector<std::string>& trace) {
        desktop::make_host_states(*app, std::move(softphone),
                                  audio::make_call_audio_backend(audio::audio_host_from_environment()), trace);
        app->events = relay;
        app->notification_bus = bus;
        app->notifier = notifier;
    };
    services.make_shell = [&](const manifest::AppManifest&)
        -> std::expected<std::unique_ptr<platform::WindowShell>, std::string> {
        auto shell = std::make_unique<platform::FakeWindowShell>();
        relay->attach(shell.get());
        return shell;
    };
    services.install_invoke_handler = [&](platform::WindowShell&) {
        app->commands = std::make_shared<desktop::commands::CommandHost>(desktop::commands::production_wiring());
    };
    services.app_setup = [&](platform::WindowShell& shell) {
        const auto setup = desktop::host_setup_services(app, shell, args);
        if (auto fatal = desktop::app_setup(setup, args, env)) {
            std::fprintf(stderr, "%s\n", fatal->message.c_str());
            std::fflush(nullptr);
            std::_Exit(fatal->exit_code);
        }
    };
    // The fake loop ends at once and its shell goes with it; threads emit into nothing.
    services.on_run_event = [&](platform::RunEvent event) {
        if (event == platform::RunEvent::exit) relay->detach();
    };

    const int code = desktop::run_host(services, env);
    if (code != 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // The fake shell's loop has ended at once; the journeys end the process.
    for (;;) ::pause();
}
