/*
 * Connects the desktop integration to a running shell: windows, tray, global shortcuts, links,
 * autostart and the second-launch check. make_integration_parts fills the Host first, because
 * later calls demand those parts through required(). desktop_setup then builds one
 * IntegrationRuntime on the main thread and stores its host in desktop_host, which the shortcut,
 * link and second-launch callbacks load when they run. Until that store, the callbacks that show
 * the main window go straight to the shell. The shell is held by plain reference, so it must
 * outlive what is built here.
 */
#include "desktop/setup/desktop_integration.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "core/runtime/env.hpp"
#include "desktop/integration/deep_links.hpp"
#include "desktop/integration/desktop_setup.hpp"
#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/integration/launch_at_login.hpp"
#include "desktop/integration/link_intake.hpp"
#include "desktop/integration/main_window.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/edition_dialog/edition_dialog.hpp"
#include "desktop/platform/global_keys/x11/x11_global_keys.hpp"
#include "desktop/platform/known_folders/xdg_known_folders.hpp"
#include "desktop/platform/pointer/pointer_position.hpp"
#include "desktop/platform/scheme_handler/icon_theme.hpp"
#include "desktop/platform/scheme_handler/scheme_handler.hpp"
#include "desktop/platform/settings_launcher/settings_launcher.hpp"
#include "desktop/platform/tray/first_available_tray_host.hpp"
#include "desktop/platform/tray/gtk/xembed_tray_host.hpp"
#include "desktop/platform/tray/sni_tray_host.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/windows/gtk/gtk_window_ops.hpp"
#include "desktop/integration/call_notification.hpp"
#include "desktop/windows_flavour_guard/edition_catalogue.hpp"
#include "desktop/update/install_layout.hpp"
#include "desktop/windows_flavour_guard/edition_guard.hpp"
#include "manifest/app_icon/app_icon.hpp"
#include "manifest/app_identity.hpp"
#include "manifest/grant_table.hpp"

namespace vyn::desktop::setup {
namespace {

// A plain function in the two-argument shape that the tray, link intake and launch-at-login code
// take as their log callback.
void log_line(std::string_view level, std::string_view line) { logs::app_log(level, line); }

std::optional<update::InstallLayout> install_layout() {
    return update::install_layout(platform::XdgKnownFolders{});
}

// Entries written for this binary keep starting it after an update: through `current`
// inside the per-user installation, otherwise the binary itself.
std::filesystem::path stable_executable() {
    // The order matters: an entry holding the running binary's own path would not follow an
    // update, so that path comes second. The bare program name is the last resort when neither
    // path is known.
    if (auto stable = update::stable_executable_path(platform::XdgKnownFolders{})) return *stable;
    if (auto exe = update::running_executable()) return *exe;
    return "vyn-softphone";
}

// Tray images up to 128 pixels: trays draw their slot from the nearest size.
std::vector<std::span<const std::uint8_t>> tray_icon_pngs() {
    // The spans only view the image bytes, so those bytes must outlive the tray context that
    // receives them. A size of 128 is kept, 129 is dropped.
    std::vector<std::span<const std::uint8_t>> pngs;
    for (const auto& image : manifest::app_icon_images()) {
        if (image.size <= 128) pngs.push_back(image.png);
    }
    return pngs;
}

// A missing icon folder becomes an empty string rather than an error.
std::string tray_icon_theme_path() {
    auto folder = platform::user_icon_folder();
    return folder ? folder->string() : std::string{};
}

// The environment's locale picks the texts; callers learn nothing about the dialog's outcome.
void show_edition_dialog() {
    const auto texts = guard::edition_dialog_texts(guard::user_locale_name(runtime::current_env()),
                                                   manifest::kProductName);
    (void)platform::show_gtk_edition_dialog(texts.title, texts.body);
}

// The shell's loop; the shell takes work until the process ends.
class ShellLoop final : public integration::HostLoop {
  public:
    explicit ShellLoop(platform::WindowShell& shell) : shell_(shell) {}

    void emit(std::string_view event, std::string payload_json) override {
        shell_.emit(event, std::move(payload_json));
    }
    bool post_to_main(std::function<void()> work) override {
        shell_.post(std::move(work));
        return true;
    }
    // The shell ends with its own exit code.
    void exit_app(int) override { shell_.request_exit(); }

  private:
    platform::WindowShell& shell_;
};

// The desktop integration's share of the running host, built on the main thread by
// desktop set-up and kept for the process's life.
struct IntegrationRuntime {
    explicit IntegrationRuntime(platform::WindowShell& shell, integration::DesktopState& state)
        : windows(platform::make_gtk_window_ops(shell)),
          tray_host(runtime::current_env(),
                    [&shell](std::function<void()> work) {
                        shell.post(std::move(work));
                        // The poster has to answer whether the work was taken. The shell's post()
                        // is not asked for a result, so the answer is fixed, as in ShellLoop.
                        return true;
                    },
                    platform::gdk_pointer_position),
          loop(shell),
          host{state, *windows, loop, later},
          tray{any_tray, std::string(manifest::kProductName), log_line, tray_icon_pngs(), tray_icon_theme_path()} {}

    // Members are built in declaration order and destroyed in reverse, whatever the constructor's
    // list says. The host borrows windows, loop and later, and the tray context borrows any_tray,
    // so the borrowed members must stay declared above their users.
    std::unique_ptr<platform::WindowOps> windows;
    integration::ThreadDelayedRunner later;
    platform::SniTrayHost tray_host;
    ShellLoop loop;
    // Desktops without a StatusNotifierWatcher still have the XEmbed system tray.
    std::unique_ptr<platform::TrayHost> xembed_tray = platform::make_xembed_tray_host();
    // Holds raw pointers to the two hosts above, with the StatusNotifier one listed ahead of
    // XEmbed.
    platform::FirstAvailableTrayHost any_tray{{&tray_host, xembed_tray.get()}};
    integration::DesktopHost host;
    integration::TrayContext tray;
};

// Works both before and after desktop set-up: without a stored desktop host, the shell shows the
// window by its label. Either result is dropped, so a missing window is silent here, unlike in
// link_intake.
void show_main(const Host& host, platform::WindowShell& shell) {
    if (auto desktop = host.desktop_host.load()) {
        (void)integration::show_main_window(*desktop);
    } else {
        (void)shell.show_window(manifest::kMainLabel);
    }
}

// Needs host->links, so make_integration_parts must have run. The callbacks look up the desktop
// host when called, not when the intake is built, so an intake made before set-up still uses the
// integration once it is there.
integration::LinkIntake link_intake(const std::shared_ptr<Host>& host, platform::WindowShell& shell) {
    return integration::LinkIntake{
        required(host->links, "LinkState"), log_line,
        [host, &shell]() -> std::expected<void, std::string> {
            if (auto desktop = host->desktop_host.load()) return integration::show_main_window(*desktop);
            // The shell answers only yes or no; the intake expects an error text, so a no is
            // turned into one.
            if (!shell.show_window(manifest::kMainLabel)) return std::unexpected(std::string("main window missing"));
            return {};
        },
        [&shell](std::string_view event, std::string payload) { shell.emit(event, std::move(payload)); }};
}

// Links through the per-user installation: the desktop entry and the scheme defaults.
void register_link_schemes() {
    // Without a per-user installation nothing is registered, so a binary run from elsewhere does
    // not take over the user's links.
    if (!update::stable_executable_path(platform::XdgKnownFolders{})) return;
    auto handler = platform::make_xdg_scheme_handler();
    // The entry goes first because the defaults refer to it; if it cannot be written, claiming is
    // skipped. A failed claim is only logged, and the icon is still installed.
    if (auto installed = handler->install_entry(stable_executable()); !installed) {
        std::cerr << "desktop: link handler entry not written: " << installed.error() << std::endl;
        return;
    }
    if (auto claimed = handler->claim_defaults(); !claimed) {
        std::cerr << "desktop: link handler not set: " << claimed.error() << std::endl;
    }
    // The icon the entry names, in the user's icon theme.
    if (auto icons = platform::install_theme_icons(manifest::kAppIconName, manifest::app_icon_images()); !icons) {
        std::cerr << "desktop: application icon not installed: " << icons.error() << std::endl;
    }
}

}  // namespace

// Must run before the functions below that call required() on these parts. It does not set
// host.desktop, which desktop_setup also requires, nor host.notifier, which may stay empty.
void make_integration_parts(Host& host, const std::vector<std::string>& args) {
    host.links = std::make_shared<integration::LinkState>();
    host.launch_at_login = std::make_shared<integration::LaunchState>();
    host.deep_links = std::make_shared<integration::DeepLinks>(args);
    host.folders = std::make_shared<platform::XdgKnownFolders>();
    host.autostart = std::shared_ptr<platform::Autostart>(platform::make_xdg_autostart(stable_executable()));
    host.settings_launcher = std::shared_ptr<platform::SettingsLauncher>(platform::make_spawn_settings_launcher());
}

namespace {

// A launch blocked before the hand-over: the log line and the dialog.
class BlockedLaunchNotice final : public guard::EditionNotice {
  public:
    void app_log(std::string_view level, std::string_view line) override { log_line(level, line); }
    void show_dialog() override { show_edition_dialog(); }
};

// A handed-over launch on the main thread of the running instance.
class SecondLaunchForwarding final : public guard::LaunchForwarding {
  public:
    SecondLaunchForwarding(const Host& host, platform::WindowShell& shell) : host_(host), shell_(shell) {}

    void app_log(std::string_view level, std::string_view line) override { log_line(level, line); }
    void show_dialog() override { show_edition_dialog(); }
    // Queues the dialog on the shell's loop and returns at once, whereas show_dialog runs it
    // inside the call.
    void post_dialog() override { shell_.post(show_edition_dialog); }
    void show_main_window() override { show_main(host_, shell_); }
    // Answers false when the Host has no deep links part, the same as when the arguments are not
    // taken in.
    bool deep_link_intake(const std::vector<std::string>& args) override {
        return host_.deep_links && host_.deep_links->intake_command_line(args);
    }

  private:
    const Host& host_;
    platform::WindowShell& shell_;
};

}  // namespace

std::optional<int> check_edition_plugin(Host&) {
    BlockedLaunchNotice notice;
    const auto socket = platform::single_instance_socket_path(manifest::kAppIdentifier);
    // Two levels: the outer one is empty when the lookup yields nothing, the inner one when it
    // yields an instance without a path.
    std::optional<std::optional<std::filesystem::path>> running;
    if (auto exe = platform::running_instance_executable(socket)) {
        // The typed optional matters. Assigning a bare std::nullopt would clear the outer level,
        // and an instance with an unknown path would look like no instance at all.
        running = exe->has_value() ? std::optional<std::filesystem::path>(**exe) : std::nullopt;
    }
    return guard::check_edition_before_handoff(notice, running);
}

void on_second_launch(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                      platform::SecondLaunch launch) {
    // The guard's actions touch windows, so the work moves to the main thread. The closure owns
    // the launch data and a share of the Host, since both are used after this function has
    // returned.
    shell.post([host, &shell, launch = std::move(launch)] {
        SecondLaunchForwarding actions(*host, shell);
        // Read when the task runs, so the guard compares against the layout of that moment.
        const guard::GuardContext context{.own_executable = update::running_executable(), .layout = install_layout()};
        std::optional<std::filesystem::path> peer;
        if (launch.peer_executable) peer = *launch.peer_executable;
        guard::forward_second_instance(actions, context, {launch.args, launch.cwd, peer});
    });
}

void desktop_setup(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                   const std::vector<std::string>& args) {
    auto& state = required(host->desktop, "DesktopState");
    // Shared because the Host, the tray callback and its thread each keep it. The pointer stored
    // below points at the host member but owns the whole runtime, so whoever loads it also keeps
    // the windows, loop and tray alive.
    auto runtime = std::make_shared<IntegrationRuntime>(shell, state);
    // The window commands reach the desktop host through the Host, which keeps the
    // runtime; every window's events (close to tray, geometry saves, the minimise event)
    // go to the integration.
    host->desktop_host.store(std::shared_ptr<integration::DesktopHost>(runtime, &runtime->host));
    integration::install_window_events(runtime->host);
    // The notifier is optional; without one, call notifications simply have no actions connected.
    if (host->notifier) integration::connect_call_notification_actions(runtime->host, *host->notifier);
    std::shared_ptr<platform::GlobalKeys> keys(platform::make_x11_global_keys());
    // The desktop host is loaded on each key event, and the local pointer keeps its loop alive
    // while the event is relayed. With no host stored, the key is ignored.
    keys->set_handler([host, &state](const platform::KeyCombo& combo, bool pressed) {
        if (auto desktop = host->desktop_host.load()) {
            auto& loop = desktop->loop;
            integration::relay_global_shortcut(
                state, [&loop](std::string_view event, std::string payload) { loop.emit(event, std::move(payload)); },
                combo, pressed);
        }
    });
    host->global_keys.store(keys);
    // The context borrows the keys and the runtime's parts; the local pointers hold them through
    // set-up, and the Host holds them afterwards.
    integration::DesktopSetupContext context{
        runtime->host, runtime->tray, required(host->folders, "KnownFolders"), *keys, std::cerr, [runtime] {
            // The retries sleep between attempts, which would freeze the main loop, so they get
            // their own thread. Nobody joins it; its copy of the runtime pointer keeps the tray
            // and host valid until it ends.
            std::thread([runtime] {
                integration::setup_tray_with_retry(runtime->host, runtime->tray,
                                                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
            }).detach();
        }};
    integration::desktop_setup(context, args);
    // Comes last and only logs its failures, so trouble with link registration cannot stop the
    // rest of set-up.
    register_link_schemes();
}

void route_incoming_links(const std::shared_ptr<Host>& host, platform::WindowShell& shell,
                          const std::vector<std::string>& links) {
    integration::route_incoming_links(link_intake(host, shell), links);
}

void register_open_url_handler(const std::shared_ptr<Host>& host, platform::WindowShell& shell) {
    // A fresh intake is built for each payload; the callback itself keeps only the Host and the
    // shell reference.
    required(host->deep_links, "DeepLinks").on_new_url(
        [host, &shell](std::string_view payload) { integration::handle_open_urls(link_intake(host, shell), payload); });
}

std::optional<std::vector<std::string>> current_deep_links(const Host& host) {
    return required(host.deep_links, "DeepLinks").current_links();
}

void ensure_launch_at_login_default(const Host& host) {
    // The autostart part was made with the stable executable path, so an entry written through it
    // keeps working after an update.
    integration::LaunchContext context{required(host.folders, "KnownFolders"), required(host.autostart, "Autostart")};
    integration::ensure_launch_at_login_default(required(host.launch_at_login, "LaunchState"), context, log_line);
}

}  // namespace vyn::desktop::setup
