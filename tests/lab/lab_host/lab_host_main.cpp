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
#include "desktop/app/wiring/host_setup.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/lab/lab_mode.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace {

namespace platform = vyn::desktop::platform;

// On Linux /proc/self/task holds one entry for each thread of the process. Names that start with a
// dot are the folder links and are not counted. If the folder cannot be opened the result is 0.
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

// The product's start-up steps with the fake shell and the fake notification bus.
class LabHostStartup final : public vyn::desktop::StartupSteps {
  public:
    // The arguments are moved into the object, but env is kept as a reference and must outlive it.
    LabHostStartup(std::vector<std::string> args, const vyn::runtime::Env& env) : args_(std::move(args)), env_(env) {}

    void app_log(std::string_view, std::string_view) override {}
    // Written by length, because a string_view need not end in a null byte.
    void write_stderr(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stderr); }
    std::expected<void, std::string> create_engine() override {
        // Held here only until make_states moves it into the host's states, so this step has to
        // come first.
        softphone_ = std::make_unique<vyn::engine::SoftphoneEngine>();
        return {};
    }
    void enable_verbose_logging() override {
        vyn::logging::set_verbose_logging(true);
        vyn::logging::append_log_line("tovra_softphone::logging", "verbose logging enabled");
    }
    std::vector<vyn::desktop::ShellPlugin> plugins() override { return {}; }
    void make_states(std::vector<std::string>& trace) override {
        // Takes the engine away, which leaves softphone_ null afterwards. The audio backend is
        // picked from the environment, so a test selects it with a variable.
        vyn::desktop::make_host_states(*host_, std::move(softphone_),
                                       vyn::audio::make_call_audio_backend(vyn::audio::audio_host_from_environment()),
                                       trace);
        host_->events = relay_;
        host_->notification_bus = bus_;
        host_->notifier = notifier_;
    }
    std::expected<std::unique_ptr<platform::WindowShell>, std::string> make_shell(
        const vyn::manifest::AppManifest&) override {
        auto shell = std::make_unique<platform::FakeWindowShell>();
        // The relay is given a raw pointer while ownership goes to the caller, so it has to be
        // detached before the shell is destroyed.
        relay_->attach(shell.get());
        return shell;
    }
    void install_invoke_handler(platform::WindowShell&) override {
        host_->commands =
            std::make_shared<vyn::desktop::commands::CommandHost>(vyn::desktop::commands::production_wiring());
    }
    void app_setup(platform::WindowShell& shell) override {
        // Built in place at this point because it needs the shell, which does not exist when this
        // object is constructed.
        setup_.emplace(host_, shell, args_);
        if (auto fatal = vyn::desktop::app_setup(*setup_, args_, env_)) {
            std::fprintf(stderr, "%s\n", fatal->message.c_str());
            // _Exit neither flushes stdio nor runs destructors, so the output is flushed by hand
            // first.
            std::fflush(nullptr);
            std::_Exit(fatal->exit_code);
        }
    }
    // The fake loop ends at once and its shell goes with it; threads emit into nothing.
    void on_run_event(platform::RunEvent event) override {
        // After this the relay no longer points at the shell, so journey threads that are still
        // running can go on emitting events.
        if (event == platform::RunEvent::exit) relay_->detach();
    }

  private:
    const std::vector<std::string> args_;
    const vyn::runtime::Env& env_;
    std::unique_ptr<vyn::engine::SoftphoneEngine> softphone_;
    std::optional<vyn::desktop::HostSetup> setup_;
    const std::shared_ptr<vyn::desktop::Host> host_ = std::make_shared<vyn::desktop::Host>("0.0.0-lab");
    const std::shared_ptr<vyn::desktop::ShellEventRelay> relay_ = std::make_shared<vyn::desktop::ShellEventRelay>();
    const std::shared_ptr<platform::NotificationBus> bus_ = std::make_shared<platform::FakeNotificationBus>();
    // Must stay below bus_, since it is constructed from *bus_ and members are built in
    // declaration order.
    const std::shared_ptr<platform::DesktopNotifier> notifier_ = std::make_shared<platform::DesktopNotifier>(*bus_);
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vyn;
    const std::vector<std::string> args(argv, argv + argc);
    // Comes before the first use of current_env below, so the host starts with the prepared
    // environment.
    desktop::prepare_lab_environment(args);
    // Optional report for tests, taken after the preparation and before the host starts, so the
    // thread count and the variable are shown as they stand at that moment.
    if (std::getenv("VYN_LAB_HOST_REPORT_START")) {
        const char* accept = std::getenv("SOFTPHONE_UDP_ACCEPT_LAB");
        std::fprintf(stderr, "lab-host: threads=%d SOFTPHONE_UDP_ACCEPT_LAB=%s\n", thread_count(),
                     accept ? accept : "(unset)");
    }
    auto& env = runtime::current_env();

    LabHostStartup startup(args, env);
    const int code = desktop::run_host(startup, env);
    if (code != 0) {
        // A failed start ends the process here without running destructors, after flushing what
        // has been printed. With code 0 the main thread goes on to wait below, so startup and all
        // it owns stay alive for the journey threads.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // The fake shell's loop has ended at once; the journeys end the process.
    for (;;) ::pause();
}
