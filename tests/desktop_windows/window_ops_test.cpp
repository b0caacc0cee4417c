#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/integration/main_window.hpp"
#include "desktop/integration/toast_window.hpp"
#include "desktop/integration/window_surface.hpp"
#include "desktop/platform/shell/gtk/gtk_window_shell.hpp"
#include "desktop/platform/windows/gtk/gtk_window_ops.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::desktop::integration {
namespace {

using namespace std::chrono_literals;
using platform::ScreenPoint;
using platform::WindowOptions;

// Drops delayed work: these tests check windows, not the delayed saves.
class NoDelayedRunner final : public DelayedRunner {
  public:
    void run_after(std::chrono::milliseconds, std::function<void()>) override {}
};

struct NullTrayIcon final : platform::TrayIcon {
    std::expected<void, std::string> set_tooltip(std::string_view) override { return {}; }
};

// One X display, window manager, panel and GTK shell for the whole binary: GTK opens
// its display once per process.
struct Desktop {
    test::DesktopSession session;
    test::WindowManager wm;
    std::unique_ptr<platform::WindowShell> shell;
    std::unique_ptr<platform::WindowOps> ops;
};
Desktop* desktop = nullptr;
const manifest::AssetTable kNoAssets{};

class RealWindowsTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        auto session = test::DesktopSession::start();
        ASSERT_TRUE(session) << session.error();
        auto wm = test::WindowManager::start(*session, true);
        ASSERT_TRUE(wm) << wm.error();
        for (const auto& [name, value] : session->env()) ::setenv(name.c_str(), value.c_str(), 1);
        platform::GtkShellConfig config;
        config.assets = &kNoAssets;
        config.data_dir = (session->root() / "data/webview").string();
        config.cache_dir = (session->root() / "cache/webview").string();
        auto shell = platform::make_gtk_window_shell(std::move(config));
        ASSERT_TRUE(shell) << shell.error();
        auto ops = platform::make_gtk_window_ops(**shell);
        desktop = new Desktop{std::move(*session), std::move(*wm), std::move(*shell), std::move(ops)};
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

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
    std::vector<std::string> emitted_;
    std::vector<int> exits_;
    DesktopHost host_{*state_, *desktop->ops,
                      [this](std::string_view event, std::string) { emitted_.emplace_back(event); },
                      [this](std::function<void()> work) {
                          desktop->shell->post(std::move(work));
                          return true;
                      },
                      [this](int code) { exits_.push_back(code); }, later_};
    std::optional<test::TempDir> dir_;
};

TEST_F(RealWindowsTest, EachSurfaceHasItsSizeAsMinAndMaxAndTheStripStaysAbove) {
    create_main(false);
    const std::string id = xid("main");
    ASSERT_FALSE(id.empty());
    struct Row {
        const char* mode;
        int width, height;
        bool above;
    };
    for (const Row row : {Row{"card", 380, 412, false}, Row{"strip", 380, 64, true}, Row{"main", 380, 640, false}}) {
        SCOPED_TRACE(row.mode);
        ASSERT_TRUE(set_window_surface(host_, row.mode, 1.0, false));
        const std::string min = "minimum size: " + std::to_string(row.width) + " by " + std::to_string(row.height);
        const std::string max = "maximum size: " + std::to_string(row.width) + " by " + std::to_string(row.height);
        std::string hints;
        EXPECT_TRUE(eventually([&] {
            hints = tool({"xprop", "-id", id, "WM_NORMAL_HINTS"});
            const std::string geometry = tool({"xwininfo", "-id", id});
            return hints.find(min) != std::string::npos && hints.find(max) != std::string::npos &&
                   number_after(geometry, "Width: ") == row.width && number_after(geometry, "Height: ") == row.height;
        })) << hints;
        std::string net_state;
        EXPECT_TRUE(eventually([&] {
            net_state = tool({"xprop", "-id", id, "_NET_WM_STATE"});
            return (net_state.find("_NET_WM_STATE_ABOVE") != std::string::npos) == row.above;
        })) << net_state;
    }
}

TEST_F(RealWindowsTest, ToastSitsInTheWorkAreaCornerOnEveryWorkspaceWithoutATaskbarButton) {
    const auto area = test::WindowManager::work_area(session());
    ASSERT_TRUE(area);
    ASSERT_LT(area->height, 800) << "the panel's strut is part of the work area";
    ToastWindow toast(host_, "VYN Softphone");
    ASSERT_TRUE(toast.open(std::nullopt, 1.0));
    const std::string id = xid("toast");
    ASSERT_FALSE(id.empty());
    const int want_x = area->x + area->width - 380 - 12;
    const int want_y = area->y + area->height - 192 - 12;
    std::string geometry;
    EXPECT_TRUE(eventually([&] {
        geometry = tool({"xwininfo", "-id", id});
        return number_after(geometry, "Absolute upper-left X:  ") == want_x &&
               number_after(geometry, "Absolute upper-left Y:  ") == want_y;
    })) << geometry << "\nwanted " << want_x << "," << want_y;
    const std::string props = tool({"xprop", "-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_WM_WINDOW_TYPE"});
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos) << props;
}

TEST_F(RealWindowsTest, WindowManagerCloseHidesToTheTrayOrQuitsWithoutOne) {
    create_main(true);
    ToastWindow toast(host_, "VYN Softphone");
    ASSERT_TRUE(toast.open(std::nullopt, 1.0));
    const std::string id = xid("main");
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(xid("toast").empty());
    *lock_ignoring_poison(state_->tray) = std::make_shared<NullTrayIcon>();
    lock_ignoring_poison(state_->prefs)->close_to_tray = true;

    (void)tool({"wmctrl", "-i", "-c", id});
    EXPECT_TRUE(eventually([&] { return !*ops().is_visible("main") && !*ops().is_visible("toast"); }));
    EXPECT_TRUE(ops().exists("main"));
    EXPECT_TRUE(exits_.empty());
    std::string unmapped;
    EXPECT_TRUE(eventually([&] {
        unmapped = tool({"xwininfo", "-id", id});
        return unmapped.find("IsUnMapped") != std::string::npos;
    })) << unmapped;

    // Without a tray the same close ends the application with code 0.
    *lock_ignoring_poison(state_->tray) = nullptr;
    ASSERT_TRUE(ops().show("main"));
    const std::string shown = xid("main");
    ASSERT_FALSE(shown.empty());
    (void)tool({"wmctrl", "-i", "-c", shown});
    EXPECT_TRUE(eventually([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_TRUE(eventually([&] { return !ops().exists("main"); }));
}

TEST_F(RealWindowsTest, MinimisingFromOutsideEmitsMainMinimized) {
    create_main(true);
    const std::string id = xid("main");
    ASSERT_FALSE(id.empty());
    pump_for(200ms);
    emitted_.clear();
    (void)tool({"xdotool", "windowminimize", id});
    EXPECT_TRUE(eventually([&] {
        return std::find(emitted_.begin(), emitted_.end(), "softphone://main-minimized") != emitted_.end();
    }));
    EXPECT_TRUE(*ops().is_minimized("main"));
    ASSERT_TRUE(ops().unminimize("main"));
    EXPECT_TRUE(eventually([&] { return !*ops().is_minimized("main"); }));
}

TEST_F(RealWindowsTest, SavedPositionPutsTheFramesTopLeftThere) {
    create_main(true);
    const std::string id = xid("main");
    ASSERT_FALSE(id.empty());
    pump_for(200ms);
    place_main_window(host_, SavedWindow{200, 150, 380, 640, false});
    std::string extents;
    std::string geometry;
    EXPECT_TRUE(eventually([&] {
        extents = tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        geometry = tool({"xwininfo", "-id", id});
        int left = 0, right = 0, top = 0, bottom = 0;
        const auto eq = extents.find(" = ");
        if (eq == std::string::npos ||
            std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
            return false;
        return top > 0 && number_after(geometry, "Absolute upper-left X:  ") - left == 200 &&
               number_after(geometry, "Absolute upper-left Y:  ") - top == 150;
    })) << extents << "\n" << geometry;
    const auto outer = ops().outer_position("main");
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, (ScreenPoint{200, 150}));
}

TEST_F(RealWindowsTest, MonitorsCarryTheWorkAreaOfThePanel) {
    const auto area = test::WindowManager::work_area(session());
    ASSERT_TRUE(area);
    const auto monitors = ops().monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1U);
    EXPECT_EQ(monitors->front().rect, (platform::ScreenRect{0, 0, 1280, 800}));
    EXPECT_EQ(monitors->front().work_area,
              (platform::ScreenRect{area->x, area->y, static_cast<std::uint32_t>(area->width),
                                    static_cast<std::uint32_t>(area->height)}));
    EXPECT_EQ(monitors->front().scale, 1.0);
    EXPECT_FALSE(ops().exists("nothing"));
    EXPECT_EQ(ops().show("nothing").error(), "window not found: nothing");
}

}  // namespace
}  // namespace vyn::desktop::integration
