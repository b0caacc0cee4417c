#pragma once

// One real X desktop (Xvfb, openbox, tint2 with its system tray, a private bus) and the
// GTK shell and window operations on it, shared by the real-window tests of this binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "desktop/integration/main_window.hpp"
#include "desktop/integration/toast_window.hpp"
#include "desktop/integration/window_surface.hpp"
#include "desktop/platform/shell/gtk/gtk_window_shell.hpp"
#include "desktop/platform/software_gl/software_gl.hpp"
#include "desktop/platform/windows/gtk/gtk_window_ops.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::desktop::integration {

using namespace std::chrono_literals;
using platform::ScreenPoint;
using platform::WindowOptions;

// Drops delayed work: these tests check windows, not the delayed saves.
class NoDelayedRunner final : public DelayedRunner {
  public:
    void run_after(std::chrono::milliseconds, std::function<void()>) override {}
};

// `shown` false: no tray shows it (the panel went away).
struct NullTrayIcon final : platform::TrayIcon {
    explicit NullTrayIcon(bool shown = true) : shown_(shown) {}
    std::expected<void, std::string> set_tooltip(std::string_view) override { return {}; }
    bool shown() const override { return shown_; }
    bool shown_;
};

// One X display, window manager, panel and GTK shell for the whole binary: GTK opens
// its display once per process.
struct Desktop {
    test::DesktopSession session;
    test::WindowManager wm;
    std::unique_ptr<platform::WindowShell> shell;
    std::unique_ptr<platform::WindowOps> ops;
};
inline Desktop* desktop = nullptr;
// The app's origin serves one plain page (every path finds it), so an app view shows a
// document of the app's own.
inline const manifest::AssetTable& app_page_assets() {
    static const std::vector<std::uint8_t> page = [] {
        const std::string_view plain = "<!doctype html><title>app</title>";
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
        std::size_t size = out.size();
        (void)BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
        out.resize(size);
        return out;
    }();
    static const manifest::EmbeddedAsset asset{"/index.html", page};
    static const manifest::AssetTable table{{&asset, 1}, {}};
    return table;
}

class RealWindowsTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (desktop != nullptr) return;
        // The screen of the worked examples: 1920x1080, the panel at the bottom.
        auto session = test::DesktopSession::start("1920x1080x24");
        ASSERT_TRUE(session) << session.error();
        auto wm = test::WindowManager::start(*session, true);
        ASSERT_TRUE(wm) << wm.error();
        for (const auto& [name, value] : session->env()) ::setenv(name.c_str(), value.c_str(), 1);
        platform::GtkShellConfig config;
        config.assets = &app_page_assets();
        config.data_dir = (session->root() / "data/webview").string();
        config.cache_dir = (session->root() / "cache/webview").string();
        config.web_process_dir = test::build_tree_file(VYN_WEB_PROCESS_DIR).string();
        // As the app's start does, before GTK opens the display.
        platform::keep_software_gl_out_of_the_host(
            std::filesystem::path(config.web_process_dir) / "vyn-web-process.so", platform::render_node_present());
        auto shell = platform::make_gtk_window_shell(std::move(config));
        ASSERT_TRUE(shell) << shell.error();
        auto ops = platform::make_gtk_window_ops(**shell);
        desktop = new Desktop{std::move(*session), std::move(*wm), std::move(*shell), std::move(ops)};
    }
    // The desktop stays up for every suite of the process (GTK keeps its first display);
    // the environment below ends it after the last.
    struct Ending : ::testing::Environment {
        void TearDown() override {
            delete desktop;
            desktop = nullptr;
        }
    };

  protected:
    void SetUp() override {
        ASSERT_NE(desktop, nullptr);
        auto dir = test::TempDir::make("desktop-windows");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        *lock_ignoring_poison(state_->config_dir) = dir_->path();
        install_window_events(host_);
    }
    void TearDown() override {
        for (const char* label : {"main", "toast"}) {
            if (ops().exists(label)) (void)ops().close(label);
        }
        pump_for(100ms);
        ops().set_event_handler({});
    }

    static platform::WindowOps& ops() { return *desktop->ops; }
    static const test::DesktopSession& session() { return desktop->session; }

    static void pump_for(std::chrono::milliseconds span) {
        (void)platform::pump_events_until([] { return false; }, span);
    }
    // Pumps events between checks of something outside (an X tool's answer).
    static bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 5s) {
        for (auto waited = 0ms; waited < limit; waited += 50ms) {
            pump_for(50ms);
            if (check()) return true;
        }
        return false;
    }

    // An X tool's output; never waits long (xwininfo without a window waits for a click).
    static std::string tool(std::vector<std::string> argv) {
        if (std::find(argv.begin(), argv.end(), std::string{}) != argv.end()) return "";
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "10"});
        auto out = session().run_tool(argv);
        return out ? *out : "";
    }
    // The managed window whose role is the label (the shell names windows by role).
    static std::string xid(std::string_view label) {
        std::string id;
        eventually([&] {
            id.clear();
            const std::string list = tool({"xprop", "-root", "_NET_CLIENT_LIST"});
            const auto hash = list.find("# ");
            if (hash == std::string::npos) return false;
            std::size_t at = hash + 2;
            while (at < list.size()) {
                const auto end = std::min(list.find(", ", at), list.size());
                const std::string candidate = list.substr(at, end - at);
                at = end + 2;
                if (!candidate.starts_with("0x")) continue;
                const std::string role = tool({"xprop", "-id", candidate, "WM_WINDOW_ROLE"});
                if (role.ends_with("\"" + std::string(label) + "\"")) id = candidate;
            }
            return !id.empty();
        });
        return id;
    }
    static int number_after(const std::string& text, const std::string& key) {
        const auto at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
    }

    void create_main(bool decorated) {
        WindowOptions options;
        options.label = "main";
        options.url = "index.html";
        options.title = "VYN Softphone";
        options.width = 380;
        options.height = 640;
        options.decorated = decorated;
        options.resizable = false;
        options.visible = true;
        options.focused = true;
        ASSERT_TRUE(ops().create(options));
    }

    std::unique_ptr<DesktopState> state_ = desktop_state_new();
    NoDelayedRunner later_;
    // Posts to the real shell; notes the events' names and the exit codes.
    struct ShellPostingLoop final : HostLoop {
        std::vector<std::string> emitted;
        std::vector<int> exits;
        void emit(std::string_view event, std::string) override { emitted.emplace_back(event); }
        bool post_to_main(std::function<void()> work) override {
            desktop->shell->post(std::move(work));
            return true;
        }
        void exit_app(int code) override { exits.push_back(code); }
    };
    ShellPostingLoop loop_;
    std::vector<std::string>& emitted_ = loop_.emitted;
    std::vector<int>& exits_ = loop_.exits;
    DesktopHost host_{*state_, *desktop->ops, loop_, later_};
    std::optional<test::TempDir> dir_;
};

}  // namespace vyn::desktop::integration
