// Real grabs on a private Xvfb display: xdotool presses, xbindkeys holds a combination.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/platform/global_keys/x11/x11_global_keys.hpp"
#include "desktop/platform/pointer/pointer_position.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::desktop::integration {
namespace {

using namespace std::chrono_literals;

class X11Keys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = test::DesktopSession::start();
        ASSERT_TRUE(started) << started.error();
        session_ = new test::DesktopSession(std::move(*started));
        for (const auto& [name, value] : session_->env()) ::setenv(name.c_str(), value.c_str(), 1);
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }

    void SetUp() override {
        keys = platform::make_x11_global_keys();
        keys->set_handler([this](const platform::KeyCombo& combo, bool pressed) {
            relay_global_shortcut(
                *state, [this](std::string_view e, std::string p) { emitted.push_back(std::string(e) + " " + p); },
                combo, pressed);
        });
    }

    // Runs a tool of the display to its end while the main loop keeps dispatching.
    void run_tool(std::vector<std::string> argv) {
        auto tool = test::PeerProcess::spawn({.name = argv[0], .argv = argv, .log_file = log_path(argv[0]), .env = session_->env()});
        ASSERT_TRUE(tool) << tool.error();
        for (int i = 0; i < 2000 && tool->running(); ++i) pump(10ms);
        pump(200ms);
    }
    static void pump(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    std::filesystem::path log_path(const std::string& name) const { return session_->root() / (name + ".log"); }

    static test::DesktopSession* session_;
    std::unique_ptr<DesktopState> state = desktop_state_new();
    std::unique_ptr<platform::GlobalKeys> keys;
    std::vector<std::string> emitted;
};

test::DesktopSession* X11Keys::session_ = nullptr;

TEST_F(X11Keys, APressIsOneEventAlsoWhenHeld) {
    register_start_up_shortcuts(*state, *keys);
    EXPECT_EQ(shortcut_failure_line(copy_of(state->shortcut_failures)),
              "desktop: global shortcuts registered, failures: []");
    run_tool({"xdotool", "key", "ctrl+shift+alt+m"});
    EXPECT_EQ(emitted, (std::vector<std::string>{R"(softphone://shortcut {"action":"mute"})"}));

    emitted.clear();
    run_tool({"xdotool", "keydown", "ctrl+shift+alt+t", "sleep", "1.5", "keyup", "ctrl+shift+alt+t"});
    EXPECT_EQ(emitted, (std::vector<std::string>{R"(softphone://shortcut {"action":"transfer"})"}));

    // With Caps Lock on the combination still arrives.
    emitted.clear();
    run_tool({"xdotool", "key", "Caps_Lock", "key", "ctrl+shift+alt+h", "key", "Caps_Lock"});
    EXPECT_EQ(emitted, (std::vector<std::string>{R"(softphone://shortcut {"action":"hold"})"}));

    // A cleared binding emits nothing, and its grab is gone.
    emitted.clear();
    ASSERT_TRUE(clear_global_shortcut(*state, *keys, "mute"));
    run_tool({"xdotool", "key", "ctrl+shift+alt+m"});
    EXPECT_TRUE(emitted.empty());

    // Holding a combination twice is refused like another program's grab.
    auto again = keys->register_combo(normalize_accelerator("Ctrl+Shift+Alt+T")->combo);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "HotKey already registered: shift+control+alt+KeyT");
}

TEST_F(X11Keys, InAWaylandSessionEveryShortcutIsUnsupported) {
    // A live Wayland socket beside the X display, as XWayland offers it.
    const auto socket_path = session_->root() / "runtime" / "wayland-vyn-test";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::setenv("WAYLAND_DISPLAY", "wayland-vyn-test", 1);
    auto wayland_keys = platform::make_x11_global_keys();
    register_start_up_shortcuts(*state, *wayland_keys);
    const auto line = shortcut_failure_line(copy_of(state->shortcut_failures));
    EXPECT_NE(line.find("mute=Unsupported"), std::string::npos) << line;
    for (const auto& status : shortcut_statuses(copy_of(state->shortcuts), copy_of(state->shortcut_failures))) {
        if (!status.accelerator) continue;
        EXPECT_FALSE(status.registered) << status.action;
        EXPECT_EQ(status.error, "Unsupported") << status.action;
    }
    EXPECT_EQ(register_shortcut(*wayland_keys, normalize_accelerator("Ctrl+Shift+Alt+Q")->combo).error(),
              ShortcutError::unsupported);
    ::setenv("WAYLAND_DISPLAY", "wayland-vyn-test-absent", 1);
    ::close(fd);
    std::filesystem::remove(socket_path);
}

TEST_F(X11Keys, AnotherProgramsGrabIsAConflict) {
    const auto config = session_->root() / "xbindkeysrc";
    { std::ofstream(config) << "\"true\"\n  control+shift+alt + a\n"; }
    auto xbindkeys = test::PeerProcess::spawn({.name = "xbindkeys",
                                                .argv = {"xbindkeys", "-n", "-f", config.string()},
                                                .log_file = log_path("xbindkeys"),
                                                .env = session_->env()});
    ASSERT_TRUE(xbindkeys) << xbindkeys.error();
    // Wait until its grab is in place: our own grab of the combination starts failing.
    const auto combo = normalize_accelerator("Ctrl+Shift+Alt+A")->combo;
    bool taken = false;
    for (int i = 0; i < 400 && !taken; ++i) {
        auto mine = keys->register_combo(combo);
        if (!mine) {
            taken = true;
            EXPECT_EQ(mine.error(), "HotKey already registered: shift+control+alt+KeyA");
        } else {
            ASSERT_TRUE(keys->unregister_combo(combo));
            pump(50ms);
        }
    }
    ASSERT_TRUE(taken);
    register_start_up_shortcuts(*state, *keys);
    EXPECT_EQ(shortcut_failure_line(copy_of(state->shortcut_failures)),
              "desktop: global shortcuts registered, failures: [answer=Conflict]");
    auto set = set_global_shortcut(*state, *keys, "end", "Ctrl+Shift+Alt+A");
    ASSERT_FALSE(set);
    EXPECT_EQ(shortcut_error_text(set.error()), "Conflict");
    // The other grabs work.
    run_tool({"xdotool", "key", "ctrl+shift+alt+e"});
    EXPECT_EQ(emitted, (std::vector<std::string>{R"(softphone://shortcut {"action":"end"})"}));
}

// The tray's click point when its host sends (0, 0).
TEST_F(X11Keys, PointerPositionFollowsTheMouse) {
    run_tool({"xdotool", "mousemove", "300", "412"});
    EXPECT_EQ(platform::gdk_pointer_position(), (std::pair<double, double>{300, 412}));
}

}  // namespace
}  // namespace vyn::desktop::integration
