// The desktop host's entry point: binds start-up to the GTK/WebKit shell and the
// platform facilities of this system.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "core/engine/softphone_engine.hpp"
#include "core/logging/log_ring.hpp"
#include "core/runtime/env.hpp"
#include "desktop/app/app_setup.hpp"
#include "desktop/app/host_startup.hpp"
#include "desktop/app/media_permission.hpp"
#include "desktop/app/run_events.hpp"
#include "desktop/app/wiring/command_bridge.hpp"
#include "desktop/app/wiring/event_relay.hpp"
#include "desktop/update/automatic_update.hpp"
#include "desktop/update/shell_updater_setup.hpp"
#include "desktop/integration/deep_links.hpp"
#include "desktop/platform/updater/apply_mode.hpp"
#include "desktop/app/wiring/host_states.hpp"
#include "desktop/app/wiring/setup_services.hpp"
#include "desktop/lab/lab_mode.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/files/process_executable.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/gdbus_notification_bus.hpp"
#include "desktop/platform/shell/gtk/gtk_window_shell.hpp"
#include "desktop/platform/shell/gtk/quiet_web_engine.hpp"
#include "desktop/platform/single_instance/single_instance.hpp"
#include "desktop/platform/software_gl/software_gl.hpp"
#include "desktop/setup/desktop_integration.hpp"
#include "desktop/setup/integration_commands.hpp"
#include "manifest/app_icon/app_icon.hpp"
#include "manifest/app_identity.hpp"
#include "manifest/asset_table.hpp"
#include "manifest/bridge_script.hpp"

namespace {

// WebKit loads the app's module into each web process from this folder beside the executable.
constexpr std::string_view kWebProcessFolder = "web-process";
constexpr std::string_view kWebProcessModule = "vyn-web-process.so";

using namespace vyn;
namespace platform = vyn::desktop::platform;

std::string home_dir() {
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

std::string xdg_dir(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home_dir() + "/" + fallback_under_home;
}

// Window icons up to 256 pixels: larger ones only make every window's icon property big.
std::vector<std::span<const std::uint8_t>> window_icon_pngs() {
    std::vector<std::span<const std::uint8_t>> pngs;
    for (const auto& image : manifest::app_icon_images()) {
        if (image.size <= 256) pngs.push_back(image.png);
    }
    return pngs;
}

#ifdef VYN_TEST_HOOKS
std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

// The audio backend of calls, on `host`; the engine resolves a call's microphone on the
// same host.
audio::SharedCallAudioBackend make_call_audio_backend(engine::EngineCore& engine, vyn::platform::SharedAudioHost host) {
    engine.audio_device_resolver.install(audio::audio_device_resolver(host));
    return audio::make_call_audio_backend(std::move(host));
}

std::string download_folder() {
    const auto dir = xdg_dir("XDG_DOWNLOAD_DIR", "Downloads");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vyn;
    namespace platform = vyn::desktop::platform;
    const std::vector<std::string> args(argv, argv + argc);
    if (auto applied = platform::run_apply_mode(args, manifest::kAppIdentifier)) return *applied;
    desktop::prepare_lab_environment(args);
    platform::mark_script_heaps_on_one_thread();
    platform::compile_scripts_with_the_baseline_compiler_only();
    const auto executable = platform::process_executable("self");
    if (executable) {
        platform::keep_software_gl_out_of_the_host(executable->parent_path() / kWebProcessFolder / kWebProcessModule,
                                                   platform::render_node_present());
    }
    auto& env = runtime::current_env();

    std::unique_ptr<engine::SoftphoneEngine> softphone;
    platform::WindowShell* shell_ptr = nullptr;
    std::unique_ptr<platform::SingleInstance> single_instance;
    // Everything the host's threads share; each thread keeps its own copy of the pointer.
    auto host = std::make_shared<desktop::Host>(std::string(manifest::kAppVersion));
    auto relay = std::make_shared<desktop::ShellEventRelay>();
    auto settled_cycle = std::make_shared<platform::SettledCycle>();
    std::shared_ptr<platform::NotificationBus> notification_bus = std::make_shared<platform::GdbusNotificationBus>(env);
    auto notifier = std::make_shared<platform::DesktopNotifier>(*notification_bus);

    desktop::StartupServices services;
    services.app_log = [](std::string_view level, std::string_view line) { desktop::logs::app_log(level, line); };
    services.write_stderr = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
    services.create_engine = [&]() -> std::expected<void, std::string> {
        try {
            softphone = std::make_unique<engine::SoftphoneEngine>();
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("failed to build the engine runtime: {}", e.what()));
        }
        return {};
    };
    services.enable_verbose_logging = [] {
        logging::set_verbose_logging(true);
        logging::append_log_line("tovra_softphone::logging", "verbose logging enabled");
    };
    services.plugins = [&] {
        std::vector<desktop::ShellPlugin> plugins;
        plugins.push_back({"windows-flavour-guard", [&] { return desktop::setup::check_edition_plugin(*host); }});
        plugins.push_back({"single-instance", [&]() -> std::optional<int> {
                               single_instance = platform::make_socket_single_instance(
                                   platform::single_instance_socket_path(manifest::kAppIdentifier));
                               std::error_code ec;
                               platform::SecondLaunch self{args, std::filesystem::current_path(ec).string()};
                               auto role = single_instance->acquire(self, [&](platform::SecondLaunch launch) {
                                   if (shell_ptr) desktop::setup::on_second_launch(host, *shell_ptr, std::move(launch));
                               });
                               if (!role) {
                                   // Start anyway, only without the hand-over of later launches.
                                   const auto reason = "single instance unavailable: " + role.error();
                                   desktop::logs::app_log("WARN", reason);
                                   std::fprintf(stderr, "desktop: %s\n", reason.c_str());
                                   return std::nullopt;
                               }
                               if (*role == platform::SingleInstance::Role::forwarded) return 0;
                               return std::nullopt;
                           }});
        for (const char* name : {"opener", "notification", "updater", "deep-link", "autostart", "global-shortcut"}) {
            plugins.push_back({name, {}});
        }
        return plugins;
    };
    services.manage_states = [&](std::vector<std::string>& trace) {
        // One audio host (the one SOFTPHONE_AUDIO_HOST names) for the calls and for the
        // device commands, which read it from the Host.
        auto audio_host = audio::audio_host_from_environment();
        auto backend = make_call_audio_backend(*softphone->core(), audio_host);
        desktop::make_host_states(*host, std::move(softphone), std::move(backend), trace,
                                  [&](desktop::Host& parts) { desktop::setup::make_integration_parts(parts, args); });
        host->updater = desktop::update::make_shell_updater(host->folders.get(),
                                                            desktop::integration::command_line_without_link(args));
        host->events = relay;
        host->settled_cycle = settled_cycle;
        host->notification_bus = notification_bus;
        host->notifier = notifier;
        host->audio_host = std::move(audio_host);
    };
    services.make_shell = [&](const manifest::AppManifest& manifest_record)
        -> std::expected<std::unique_ptr<platform::WindowShell>, std::string> {
        platform::GtkShellConfig config;
        config.assets = &manifest::embedded_assets();
        config.bridge_script = std::string(manifest::bridge_script());
        config.version = std::string(manifest_record.version);
        config.settled_cycle = settled_cycle;
        const std::string identifier(manifest_record.identifier);
        config.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + identifier + "/webview";
        config.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + identifier + "/webview";
        if (executable) config.web_process_dir = (executable->parent_path() / kWebProcessFolder).string();
        config.icon_pngs = window_icon_pngs();
        config.media_allowed = [](std::string_view uri) { return desktop::media_request_granted(uri); };
        config.download_dir = download_folder;
        config.notify = [notifier](std::string_view title, std::string_view body) {
            return notifier->show_notice(title, body);
        };
#ifdef VYN_TEST_HOOKS
        // The environment can name the script too, so a launch whose only argument is a
        // link stays a one-link launch under test.
        auto script = desktop::switch_value(args, "test-script");
        if (!script) script = env.get("VYN_TEST_SCRIPT");
        if (script) config.test_script = read_text_file(*script);
        config.mock_capture_devices = env.get("VYN_TEST_MOCK_CAPTURE").has_value();
        if (desktop::switch_value(args, "test-page") == "without-base")
            config.assets = &manifest::embedded_assets_without_base();
#endif
        auto shell = platform::make_gtk_window_shell(std::move(config));
        if (shell) {
            shell_ptr = shell->get();
            relay->attach(shell_ptr);
        }
        return shell;
    };
    services.install_invoke_handler = [&](platform::WindowShell& shell) {
        // The command layer with every body this build has, the desktop integration's included.
        auto wiring = desktop::commands::production_wiring();
        desktop::setup::bind_integration_commands(wiring);
        host->commands = std::make_shared<desktop::commands::CommandHost>(std::move(wiring));
        shell.set_invoke_handler(desktop::command_dispatcher(host));
    };
    services.app_setup = [&](platform::WindowShell& shell) {
        desktop::SetupServices setup = desktop::host_setup_services(host, shell, args);
        desktop::setup::bind_integration_services(setup, host, shell, args);
#ifdef VYN_TEST_HOOKS
        if (auto url = desktop::switch_value(args, "test-probe-url")) {
            platform::WindowSpec probe;
            probe.label = "probe";
            probe.url = *url;
            probe.title = "probe";
            probe.width = 200;
            probe.height = 200;
            probe.visible = true;
            (void)shell.create_window(probe);
        }
#endif
        if (auto fatal = desktop::app_setup(setup, args, env)) {
            std::fprintf(stderr, "%s\n", fatal->message.c_str());
            std::fflush(nullptr);
            std::_Exit(fatal->exit_code);
        }
    };
    services.on_run_event = [&](platform::RunEvent event) {
        if (event == platform::RunEvent::exit) {
            // Threads that outlive the loop emit into nothing.
            relay->detach();
            // The single-instance socket goes first, while the shell still stands (a later
            // launch only posts to it): the rest of the exit may take long enough for
            // whoever stops us to kill us, and the runtime folder keeps nothing of this run.
            single_instance.reset();
        }
        desktop::on_run_event(event, {.install_automatic_update_on_exit = [&]() -> std::optional<std::string> {
                                          auto installed = desktop::update::install_automatic_update(*host, true);
                                          if (installed) return std::nullopt;
                                          return installed.error();
                                      },
                                      .app_log = [](std::string_view level, std::string_view line) {
                                          desktop::logs::app_log(level, line);
                                      }});
    };

    const int code = desktop::run_host(services, env);
    // A start that ended before the loop ran leaves its socket too.
    single_instance.reset();
    // Nothing else is torn down at exit: the host's threads still hold the states.
    std::fflush(nullptr);
    std::_Exit(code);
}
