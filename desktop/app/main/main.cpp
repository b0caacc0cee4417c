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
#include "desktop/app/main/desktop_host_setup.hpp"
#include "desktop/app/wiring/host_setup.hpp"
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

// Start-up over GTK and this system's facilities, in the order run_host takes the steps.
class DesktopStartup final : public desktop::StartupSteps, public desktop::RunEventSteps {
  public:
    DesktopStartup(std::vector<std::string> args, const runtime::Env& env,
                   std::optional<std::filesystem::path> executable)
        : args_(std::move(args)),
          env_(env),
          executable_(std::move(executable)),
          notification_bus_(std::make_shared<platform::GdbusNotificationBus>(env)),
          notifier_(std::make_shared<platform::DesktopNotifier>(*notification_bus_)) {}

    // A start that ended before the loop ran leaves its socket too.
    void release_single_instance() { single_instance_.reset(); }

    void app_log(std::string_view level, std::string_view line) override { desktop::logs::app_log(level, line); }

    void write_stderr(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stderr); }

    std::expected<void, std::string> create_engine() override {
        try {
            softphone_ = std::make_unique<engine::SoftphoneEngine>();
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("failed to build the engine runtime: {}", e.what()));
        }
        return {};
    }

    void enable_verbose_logging() override {
        logging::set_verbose_logging(true);
        logging::append_log_line("tovra_softphone::logging", "verbose logging enabled");
    }

    std::vector<desktop::ShellPlugin> plugins() override {
        std::vector<desktop::ShellPlugin> plugins;
        plugins.push_back({"windows-flavour-guard", [this] { return desktop::setup::check_edition_plugin(*host_); }});
        plugins.push_back({"single-instance", [this] { return hand_over_or_keep_running(); }});
        for (const char* name : {"opener", "notification", "updater", "deep-link", "autostart", "global-shortcut"}) {
            plugins.push_back({name, {}});
        }
        return plugins;
    }

    // The Host's parts, in their order: the states, the updater, the event relay, the
    // settled-cycle mark, the notifications and the audio host.
    void make_states(std::vector<std::string>& trace) override {
        // One audio host (the one SOFTPHONE_AUDIO_HOST names) for the calls and for the
        // device commands, which read it from the Host.
        auto audio_host = audio::audio_host_from_environment();
        auto backend = make_call_audio_backend(*softphone_->core(), audio_host);
        desktop::make_host_states(
            *host_, std::move(softphone_), std::move(backend), trace,
            [this](desktop::Host& parts) { desktop::setup::make_integration_parts(parts, args_); });
        host_->updater = desktop::update::make_shell_updater(host_->folders.get(),
                                                             desktop::integration::command_line_without_link(args_));
        host_->events = relay_;
        host_->settled_cycle = settled_cycle_;
        host_->notification_bus = notification_bus_;
        host_->notifier = notifier_;
        host_->audio_host = std::move(audio_host);
    }

    std::expected<std::unique_ptr<platform::WindowShell>, std::string> make_shell(
        const manifest::AppManifest& manifest_record) override {
        platform::GtkShellConfig config;
        config.assets = &manifest::embedded_assets();
        config.bridge_script = std::string(manifest::bridge_script());
        config.version = std::string(manifest_record.version);
        config.settled_cycle = settled_cycle_;
        const std::string identifier(manifest_record.identifier);
        config.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + identifier + "/webview";
        config.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + identifier + "/webview";
        if (executable_) config.web_process_dir = (executable_->parent_path() / kWebProcessFolder).string();
        config.icon_pngs = window_icon_pngs();
        config.media_allowed = [](std::string_view uri) { return desktop::media_request_granted(uri); };
        config.download_dir = download_folder;
        config.notify = [notifier = notifier_](std::string_view title, std::string_view body) {
            return notifier->show_notice(title, body);
        };
#ifdef VYN_TEST_HOOKS
        // The environment can name the script too, so a launch whose only argument is a
        // link stays a one-link launch under test.
        auto script = desktop::switch_value(args_, "test-script");
        if (!script) script = env_.get("VYN_TEST_SCRIPT");
        if (script) config.test_script = read_text_file(*script);
        config.mock_capture_devices = env_.get("VYN_TEST_MOCK_CAPTURE").has_value();
        if (desktop::switch_value(args_, "test-page") == "without-base")
            config.assets = &manifest::embedded_assets_without_base();
#endif
        auto shell = platform::make_gtk_window_shell(std::move(config));
        if (shell) {
            shell_ = shell->get();
            relay_->attach(shell_);
        }
        return shell;
    }

    void install_invoke_handler(platform::WindowShell& shell) override {
        // The command layer with every body this build has, the desktop integration's included.
        auto wiring = desktop::commands::production_wiring();
        desktop::setup::bind_integration_commands(wiring);
        host_->commands = std::make_shared<desktop::commands::CommandHost>(std::move(wiring));
        shell.set_invoke_handler(desktop::command_dispatcher(host_));
    }

    void app_setup(platform::WindowShell& shell) override {
        setup_.emplace(host_, shell, args_);
#ifdef VYN_TEST_HOOKS
        if (auto url = desktop::switch_value(args_, "test-probe-url")) {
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
        if (auto fatal = desktop::app_setup(*setup_, args_, env_)) {
            std::fprintf(stderr, "%s\n", fatal->message.c_str());
            std::fflush(nullptr);
            std::_Exit(fatal->exit_code);
        }
    }

    void on_run_event(platform::RunEvent event) override {
        if (event == platform::RunEvent::exit) {
            // Threads that outlive the loop emit into nothing.
            relay_->detach();
            // The single-instance socket goes first, while the shell still stands (a later
            // launch only posts to it): the rest of the exit may take long enough for
            // whoever stops us to kill us, and the runtime folder keeps nothing of this run.
            single_instance_.reset();
        }
        desktop::on_run_event(event, *this);
    }

    std::optional<std::string> install_automatic_update_on_exit() override {
        auto installed = desktop::update::install_automatic_update(*host_, true);
        if (installed) return std::nullopt;
        return installed.error();
    }

  private:
    std::optional<int> hand_over_or_keep_running() {
        single_instance_ =
            platform::make_socket_single_instance(platform::single_instance_socket_path(manifest::kAppIdentifier));
        std::error_code ec;
        platform::SecondLaunch self{args_, std::filesystem::current_path(ec).string()};
        auto role = single_instance_->acquire(self, [this](platform::SecondLaunch launch) {
            if (shell_) desktop::setup::on_second_launch(host_, *shell_, std::move(launch));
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
    }

    const std::vector<std::string> args_;
    const runtime::Env& env_;
    const std::optional<std::filesystem::path> executable_;
    std::unique_ptr<engine::SoftphoneEngine> softphone_;
    platform::WindowShell* shell_ = nullptr;
    std::unique_ptr<platform::SingleInstance> single_instance_;
    // The set-up hook's steps; its threads use it for the process's life.
    std::optional<desktop::DesktopHostSetup> setup_;
    // Everything the host's threads share; each thread keeps its own copy of the pointer.
    const std::shared_ptr<desktop::Host> host_ = std::make_shared<desktop::Host>(std::string(manifest::kAppVersion));
    const std::shared_ptr<desktop::ShellEventRelay> relay_ = std::make_shared<desktop::ShellEventRelay>();
    const std::shared_ptr<platform::SettledCycle> settled_cycle_ = std::make_shared<platform::SettledCycle>();
    const std::shared_ptr<platform::NotificationBus> notification_bus_;
    const std::shared_ptr<platform::DesktopNotifier> notifier_;
};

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

    DesktopStartup startup(args, env, executable);
    const int code = desktop::run_host(startup, env);
    startup.release_single_instance();
    // Nothing else is torn down at exit: the host's threads still hold the states.
    std::fflush(nullptr);
    std::_Exit(code);
}
