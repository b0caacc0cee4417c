#include "desktop/integration/main_window.hpp"

#include "desktop/integration/desktop_files.hpp"
#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

using Kind = WindowEvent::Kind;
using platform::ScreenPoint;

struct MainWindowTest : HostFixture {};

TEST_F(MainWindowTest, CloseHandlingTable) {
    struct Row {
        const char* name;
        bool tray;
        bool close_to_tray;
        bool tray_shown;
        bool quitting;
        Surface surface;
        CloseVerdict verdict;
        bool exits;
        bool main_visible_after;
        bool toast_visible_after;
    };
    const Row rows[] = {
        {"tray and closeToTray: hide both", true, true, true, false, Surface::main, CloseVerdict::refuse, false, false, false},
        {"the same from the strip", true, true, true, false, Surface::strip, CloseVerdict::refuse, false, false, false},
        {"no tray shows the icon: quit", true, true, false, false, Surface::main, CloseVerdict::proceed, true, true, true},
        {"no tray: quit", false, true, true, false, Surface::main, CloseVerdict::proceed, true, true, true},
        {"closeToTray off: quit", true, false, true, false, Surface::card, CloseVerdict::proceed, true, true, true},
        {"already quitting: let it close", true, true, true, true, Surface::main, CloseVerdict::proceed, false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state = desktop_state_new();
        *lock_ignoring_poison(state->config_dir) = dir->path();
        std::filesystem::remove(dir->path() / "window-state.json");
        exits.clear();
        if (row.tray) give_tray(row.tray_shown);
        lock_ignoring_poison(state->prefs)->close_to_tray = row.close_to_tray;
        state->quitting = row.quitting;
        *lock_ignoring_poison(state->surface) = row.surface;
        windows.window("main").visible = true;
        platform::FakeWindowOps::Window toast;
        toast.visible = true;
        windows.add_window("toast", toast);

        DesktopHost h{*state, windows, loop, later};
        EXPECT_EQ(on_window_event(h, "main", {Kind::close_requested}), row.verdict);
        EXPECT_EQ(exits, row.exits ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(windows.window("main").visible, row.main_visible_after);
        EXPECT_EQ(windows.window("toast").visible, row.toast_visible_after);
        EXPECT_EQ(state->quitting.load(), row.quitting || row.exits);
        // The close always records and writes the window first, whatever the surface.
        EXPECT_EQ(parse_saved_window(file("window-state.json")), (SavedWindow{100, 100, 380, 640, false}));
    }
}

TEST_F(MainWindowTest, ToastCloseIsRefusedUntilQuitting) {
    windows.add_window("toast", {});
    windows.window("toast").visible = true;
    EXPECT_EQ(on_window_event(host, "toast", {Kind::close_requested}), CloseVerdict::refuse);
    EXPECT_FALSE(windows.window("toast").visible);
    state->quitting = true;
    EXPECT_EQ(on_window_event(host, "toast", {Kind::close_requested}), CloseVerdict::proceed);
    EXPECT_EQ(on_window_event(host, "meet", {Kind::close_requested}), CloseVerdict::proceed);
}

TEST_F(MainWindowTest, ABurstOfMovesWritesOnceAfter400msWithTheLatestPlace) {
    for (int i = 0; i < 10; ++i) {
        windows.window("main").position = {100 + i, 100};
        on_window_event(host, "main", {Kind::moved});
        later.advance(std::chrono::milliseconds(30));
    }
    // The first event at 0 ms scheduled the write for 400 ms; we are at 300 ms.
    EXPECT_FALSE(std::filesystem::exists(dir->path() / "window-state.json"));
    EXPECT_TRUE(state->window_save_pending.load());
    later.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(state->window_save_pending.load());
    EXPECT_EQ(parse_saved_window(file("window-state.json")), (SavedWindow{109, 100, 380, 640, false}));
    EXPECT_EQ(later.pending(), 0u);
    // A two-second drag at 60 events a second: about five writes.
    int writes = 0;
    for (int i = 0; i < 120; ++i) {
        bool was_pending = state->window_save_pending.load();
        on_window_event(host, "main", {Kind::resized});
        if (!was_pending) ++writes;
        later.advance(std::chrono::milliseconds(1000 / 60));
    }
    EXPECT_EQ(writes, 5);
}

TEST_F(MainWindowTest, MaximisedKeepsTheEarlierRectangle) {
    on_window_event(host, "main", {Kind::resized});
    windows.window("main").maximized = true;
    windows.window("main").position = {0, 0};
    windows.window("main").inner = {1920, 1040};
    on_window_event(host, "main", {Kind::close_requested});
    EXPECT_EQ(parse_saved_window(file("window-state.json")), (SavedWindow{100, 100, 380, 640, true}));

    // Without an earlier record the maximised rectangle is written.
    *lock_ignoring_poison(state->saved_window) = std::nullopt;
    record_main_geometry(host);
    EXPECT_EQ(copy_of(state->saved_window), (SavedWindow{0, 0, 1920, 1040, true}));
}

TEST_F(MainWindowTest, MinimisedAndFullScreenWindowsRecordNothing) {
    windows.window("main").minimized = true;
    on_window_event(host, "main", {Kind::resized});
    on_window_event(host, "main", {Kind::moved});
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"softphone://main-minimized", "null"}}));
    windows.window("main").minimized = false;
    windows.window("main").fullscreen = true;
    on_window_event(host, "main", {Kind::moved});
    EXPECT_EQ(copy_of(state->saved_window), std::nullopt);
    EXPECT_EQ(later.pending(), 0u);
    // A failed query counts as "not minimised".
    windows.window("main").fullscreen = false;
    windows.fail("is_minimized");
    on_window_event(host, "main", {Kind::resized});
    EXPECT_TRUE(copy_of(state->saved_window).has_value());
}

TEST_F(MainWindowTest, StripMovesSnapAfterTheLastMoveAndRememberThePlace) {
    windows.set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5}}, 0);
    *lock_ignoring_poison(state->surface) = Surface::strip;
    windows.window("main").outer = {380, 64};
    windows.window("main").position = {200, 500};
    on_window_event(host, "main", {Kind::moved});
    later.advance(std::chrono::milliseconds(100));
    windows.window("main").position = {10, 500};
    on_window_event(host, "main", {Kind::moved});
    later.advance(std::chrono::milliseconds(130));  // the first snap is due, but stale
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{10, 500}));
    later.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{0, 500}));
    EXPECT_EQ(copy_of(state->prefs).strip_position, (StripPosition{0, 500}));
    EXPECT_EQ(parse_desktop_prefs(file("desktop-prefs.json"))->strip_position, (StripPosition{0, 500}));
    EXPECT_EQ(copy_of(state->saved_window), std::nullopt);  // strip moves never touch it

    windows.window("main").position = {40, 500};  // 40 > 36: stays
    on_window_event(host, "main", {Kind::moved});
    later.advance(std::chrono::milliseconds(220));
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{40, 500}));
    EXPECT_EQ(copy_of(state->prefs).strip_position, (StripPosition{40, 500}));
}

TEST_F(MainWindowTest, ShowMainWindow) {
    windows.window("main").visible = false;
    windows.window("main").minimized = true;
    windows.add_window("toast", {});
    windows.window("toast").visible = true;
    state->start_hidden = true;
    ASSERT_TRUE(show_main_window(host));
    const auto& main = windows.window("main");
    EXPECT_TRUE(main.visible && main.focused && !main.minimized);
    EXPECT_FALSE(windows.window("toast").visible);
    EXPECT_FALSE(state->start_hidden.load());

    windows.fail("focus", "no focus");
    EXPECT_EQ(show_main_window(host), std::unexpected(std::string("no focus")));
    windows.remove_window("main");
    state->start_hidden = true;
    EXPECT_EQ(show_main_window(host), std::unexpected(std::string("main window missing")));
    EXPECT_TRUE(state->start_hidden.load());
}

}  // namespace
}  // namespace vyn::desktop::integration

namespace vyn::desktop::integration {
namespace {

TEST_F(MainWindowTest, AnX11MinimiseBecomesTheMinimisedEvent) {
    windows.window("main").minimized = true;
    using platform::event_for_minimize_change;
    auto event = event_for_minimize_change(false, true);
    ASSERT_TRUE(event);
    install_window_events(host);
    EXPECT_TRUE(windows.fire("main", *event));
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"softphone://main-minimized", "null"}}));
    EXPECT_FALSE(event_for_minimize_change(true, true));
    EXPECT_FALSE(event_for_minimize_change(true, false));
    EXPECT_FALSE(event_for_minimize_change(false, false));
}

TEST_F(MainWindowTest, InstalledEventsAnswerTheCloseVerdict) {
    install_window_events(host);
    lock_ignoring_poison(state->prefs)->close_to_tray = true;
    windows.window("main").visible = true;
    give_tray();
    EXPECT_FALSE(windows.fire("main", {Kind::close_requested}));
    EXPECT_FALSE(windows.window("main").visible);
    EXPECT_TRUE(exits.empty());
    state->quitting = true;
    EXPECT_TRUE(windows.fire("main", {Kind::close_requested}));
}

}  // namespace
}  // namespace vyn::desktop::integration
