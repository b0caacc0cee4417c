/*
 * Tests the start-up steps that read the two saved desktop files and bring up the tray, using a
 * fake folder lookup and a fake tray host. The fixture gathers log lines, error text and retry
 * requests in its members, so a test can compare all that one set-up call reported. The file test
 * checks the returned window against the copy kept in the shared state. The tray test runs its
 * rows over one state, so it resets that state before each row.
 */
#include "desktop/integration/setup_steps.hpp"

#include <sstream>

#include "desktop/integration/desktop_files.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/platform/tray/fake_tray_host.hpp"
#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

struct SetupTest : HostFixture {
    platform::FakeTrayHost tray_host;
    std::vector<std::string> log_lines;
    // Members are built in declaration order, so tray_host and log_lines exist before the context
    // that uses them.
    TrayContext tray{tray_host, "VYN Softphone", [this](std::string_view level, std::string_view message) {
                         log_lines.push_back(std::string(level) + " " + std::string(message));
                     }};
    std::ostringstream err;
    int retries = 0;
};

TEST_F(SetupTest, LoadsTheFilesFromTheRoamingFolder) {
    platform::FakeKnownFolders folders;
    folders.roaming_folder = dir->path() / "tech.tovra.softphone";
    ASSERT_TRUE(dir->write_file("x", ""));
    std::filesystem::create_directories(*folders.roaming_folder);
    ASSERT_TRUE(dir->write_file("tech.tovra.softphone/desktop-prefs.json", R"({"closeToTray": false})"));
    ASSERT_TRUE(dir->write_file("tech.tovra.softphone/window-state.json", "[1, 2, 3, 4]"));
    EXPECT_EQ(load_desktop_files(*state, folders), (SavedWindow{1, 2, 3, 4, false}));
    EXPECT_FALSE(copy_of(state->prefs).close_to_tray);
    EXPECT_EQ(copy_of(state->saved_window), (SavedWindow{1, 2, 3, 4, false}));

    // With a default-built folder lookup nothing is loaded, and the state keeps an empty
    // config_dir and default prefs.
    auto fresh = desktop_state_new();
    EXPECT_EQ(load_desktop_files(*fresh, platform::FakeKnownFolders{}), std::nullopt);
    EXPECT_EQ(copy_of(fresh->config_dir), std::nullopt);
    EXPECT_EQ(copy_of(fresh->prefs), DesktopPrefs{});
}

TEST_F(SetupTest, TrayReadyOrUnavailableAndTheStartKind) {
    struct Row {
        const char* name;
        bool tray_fails;
        bool at_login;
        const char* err;
        const char* log;
        bool visible;
        bool hidden_flag;
        int retries;
    };
    const Row rows[] = {
        {"tray, normal start", false, false, "desktop: tray ready\n", "INFO tray ready", true, false, 0},
        {"tray, login start", false, true, "desktop: tray ready\n", "INFO tray ready", false, true, 0},
        {"no tray, normal start", true, false, "desktop: tray unavailable: no tray host\n",
         "WARN tray unavailable: no tray host", true, false, 0},
        {"no tray, login start: retry", true, true, "desktop: tray unavailable: no tray host\n",
         "WARN tray unavailable: no tray host", false, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state->start_hidden = false;
        windows.window("main").visible = false;
        err.str("");
        log_lines.clear();
        retries = 0;
        // The count is set for each row, 0 included; a single refusal is enough to reach the
        // unavailable branch.
        tray_host.fail_next(row.tray_fails ? 1 : 0);
        set_up_tray(host, tray, row.at_login, err, [this] { ++retries; });
        EXPECT_EQ(err.str(), row.err);
        EXPECT_EQ(log_lines, std::vector<std::string>{row.log});
        // A normal start shows the window with or without a tray. A login start keeps it hidden,
        // and only a login start without a tray asks for one retry.
        EXPECT_EQ(windows.window("main").visible, row.visible);
        EXPECT_EQ(state->start_hidden.load(), row.hidden_flag);
        EXPECT_EQ(retries, row.retries);
    }
}

}  // namespace
}  // namespace vyn::desktop::integration
