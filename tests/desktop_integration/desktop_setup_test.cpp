/*
 * Runs the whole desktop start-up against fake windows, tray, shortcut keys and folders, then
 * checks what it left behind. Each run starts from a state, a config folder answer and a command
 * line. The results show up in the state, in the visibility of the main window, in the lines
 * written to err and in a count of tray retries. The fakes are shared by the fixture, so a test
 * that runs start-up more than once has to reset them between runs.
 */
#include "desktop/integration/desktop_setup.hpp"

#include <fstream>
#include <sstream>

#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/platform/global_keys/fake_global_keys.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/tray/fake_tray_host.hpp"
#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

// The context is built from the host, tray and err members, so it must stay declared after them:
// members are initialised in declaration order.
struct DesktopSetupTest : HostFixture {
    platform::FakeTrayHost tray_host;
    platform::FakeGlobalKeys keys;
    platform::FakeKnownFolders folders;
    std::vector<std::string> log_lines;
    TrayContext tray{tray_host, "VYN Softphone", [this](std::string_view level, std::string_view message) {
                         log_lines.push_back(std::string(level) + " " + std::string(message));
                     }};
    std::ostringstream err;
    int retries = 0;
    DesktopSetupContext context{host, tray, folders, keys, err, [this] { ++retries; }};

    void SetUp() override {
        // The base set-up must run first, because it creates the temporary directory and the main
        // window used on the next lines.
        HostFixture::SetUp();
        // The base fixture shows the main window. Hiding it here means a visible window later was
        // shown by start-up.
        windows.window("main").visible = false;
        folders.roaming_folder = dir->path() / "cfg";
    }
};

TEST_F(DesktopSetupTest, FirstStartWithNoFiles) {
    desktop_setup(context, {"/opt/vyn"});
    EXPECT_EQ(copy_of(state->prefs), DesktopPrefs{});
    EXPECT_EQ(copy_of(state->shortcuts), default_shortcut_table());
    EXPECT_EQ(copy_of(state->saved_window), std::nullopt);
    // The base fixture had set the directory itself as the config folder, so this value proves
    // that start-up replaced it with the resolved one.
    EXPECT_EQ(copy_of(state->config_dir), dir->path() / "cfg");
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_EQ(err.str(), "desktop: tray ready\ndesktop: global shortcuts registered, failures: []\n");
    EXPECT_EQ(keys.registered.size(), 5u);
    // Using the default shortcuts does not write them to disk.
    EXPECT_FALSE(std::filesystem::exists(dir->path() / "cfg" / "shortcuts.json"));
}

// A failed folder lookup also clears the config folder set by the base fixture. Start-up still
// shows the window and registers the five shortcuts.
TEST_F(DesktopSetupTest, UnresolvableFolderIsAFirstStart) {
    folders.roaming_folder.reset();
    desktop_setup(context, {"/opt/vyn"});
    EXPECT_EQ(copy_of(state->config_dir), std::nullopt);
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_EQ(keys.registered.size(), 5u);
}

TEST_F(DesktopSetupTest, VisibilityTable) {
    struct Row {
        const char* name;
        bool tray_fails;
        std::vector<std::string> args;
        bool visible;
        bool hidden_flag;
        int retries;
    };
    // The switch must match exactly, including case. A retry is asked for only when the start is
    // hidden and the tray failed, since the user would otherwise have no way to reach the window.
    // With --lab-visible the window is shown although the hidden flag stays set.
    const Row rows[] = {
        {"tray, normal", false, {"/opt/vyn"}, true, false, 0},
        {"tray, minimized", false, {"/opt/vyn", "--minimized"}, false, true, 0},
        {"no tray, minimized", true, {"/opt/vyn", "--minimized"}, false, true, 1},
        {"no tray, normal", true, {"/opt/vyn"}, true, false, 0},
        {"prefix is no switch", false, {"/opt/vyn", "--minimized=1", "--MINIMIZED"}, true, false, 0},
        {"lab visible and minimized", false, {"/opt/vyn", "--lab-visible", "--minimized"}, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state per row keeps the hidden flag of one row from reaching the next. The
        // windows, keys and retry counter are shared, so they are reset by hand.
        auto fresh = desktop_state_new();
        DesktopHost h{*fresh, windows, loop, later};
        DesktopSetupContext c{h, tray, folders, keys, err, [this] { ++retries; }};
        keys.registered.clear();
        windows.window("main").visible = false;
        retries = 0;
        tray_host.fail_next(row.tray_fails ? 1 : 0);
        desktop_setup(c, row.args);
        EXPECT_EQ(windows.window("main").visible, row.visible);
        EXPECT_EQ(fresh->start_hidden.load(), row.hidden_flag);
        EXPECT_EQ(retries, row.retries);
    }
}

// With no main window to hide, the hidden flag stays clear and no retry is requested, even with
// --minimized and a failed tray. Shortcut registration still takes place.
TEST_F(DesktopSetupTest, MainWindowMissing) {
    windows.remove_window("main");
    tray_host.fail_next(1);
    desktop_setup(context, {"/opt/vyn", "--minimized", "--lab-visible"});
    EXPECT_FALSE(state->start_hidden.load());
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(err.str(), "desktop: tray unavailable: no tray host\ndesktop: global shortcuts registered, failures: []\n");
}

TEST_F(DesktopSetupTest, FilesAndTheExactFailureLine) {
    std::filesystem::create_directories(dir->path() / "cfg");
    ASSERT_TRUE(dir->write_file("cfg/desktop-prefs.json", R"({"closeToTray": false})"));
    ASSERT_TRUE(dir->write_file("cfg/window-state.json", R"({"x": 10, "y": 20, "width": 380, "height": 640, "maximized": false})"));
    // A null entry switches that shortcut off; hold is entry 3 of the table, as checked below.
    ASSERT_TRUE(dir->write_file("cfg/shortcuts.json", R"({"hold": null})"));
    keys.taken_elsewhere = {"shift+control+alt+KeyA"};
    desktop_setup(context, {"/opt/vyn"});
    EXPECT_FALSE(copy_of(state->prefs).close_to_tray);
    EXPECT_EQ(copy_of(state->saved_window), (SavedWindow{10, 20, 380, 640, false}));
    EXPECT_FALSE(copy_of(state->shortcuts)[3]);
    // A shortcut held by another program is reported by action name and reason, and start-up
    // carries on.
    EXPECT_EQ(err.str(), "desktop: tray ready\ndesktop: global shortcuts registered, failures: [answer=Conflict]\n");

    // A table holding a raw default the normaliser refused reports it as Invalid, after
    // a conflict of an earlier action.
    auto other = desktop_state_new();
    (*lock_ignoring_poison(other->shortcuts))[2] = "Ctrl+Meta+M";
    // The same fake keys serve both registrations. The combination taken elsewhere is left in
    // place, so answer conflicts again while mute, entry 2, is invalid.
    keys.registered.clear();
    register_start_up_shortcuts(*other, keys);
    EXPECT_EQ(shortcut_failure_line(copy_of(other->shortcut_failures)),
              "desktop: global shortcuts registered, failures: [answer=Conflict, mute=Invalid]");
}

}  // namespace
}  // namespace vyn::desktop::integration
