/*
 * Runs the window command bodies against a Host whose desktop part sits on fake windows, so no
 * real display is needed. The fixture builds that desktop over two windows and a temporary config
 * folder but leaves it out of the Host; a test that needs it stores it in app->desktop_host first.
 * Commands are called directly with a CommandEnv naming the command and the calling window, and
 * the tests then compare the reply with what the fake windows or the prefs file hold.
 */
#include <gtest/gtest.h>

#include "desktop/commands/invoke_handler.hpp"
#include "desktop/commands/window_commands.hpp"
#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/fake_host_loop.hpp"
#include "desktop/platform/windows/fake_window_ops.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::commands {
namespace {

// A desktop host over fake windows, made a part of the Host as desktop set-up does.
struct WindowCommandsTest : ::testing::Test {
    std::shared_ptr<Host> app = std::make_shared<Host>("0.0.0");
    std::unique_ptr<integration::DesktopState> state = integration::desktop_state_new();
    std::unique_ptr<platform::FakeWindowOps> windows = std::make_unique<platform::FakeWindowOps>();
    integration::ThreadDelayedRunner later;
    integration::FakeHostLoop loop;
    // Members are initialised in the order they are declared, and this one is built from *state,
    // *windows, loop and later, so it must stay below them.
    std::shared_ptr<integration::DesktopHost> desktop = std::make_shared<integration::DesktopHost>(
        integration::DesktopHost{*state, *windows, loop, later});
    std::optional<vyn::test::TempDir> dir;

    void SetUp() override {
        windows->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}}, 0);
        windows->add_window("main");
        windows->add_window("toast");
        auto made = vyn::test::TempDir::make("window-commands");
        ASSERT_TRUE(made) << made.error();
        dir.emplace(std::move(*made));
        *integration::lock_ignoring_poison(state->config_dir) = dir->path();
    }
    // The window argument is the label of the window the call comes from; a test that leaves it
    // out calls as main.
    CommandEnv env(std::string_view name, std::string window = "main") {
        return CommandEnv{name, app, nullptr, nullptr, std::move(window)};
    }
};

TEST_F(WindowCommandsTest, WithoutTheRuntimeEveryBodyNamesTheMissingState) {
    NoArgs none;
    // SetUp leaves app->desktop_host unset and this test does not store it, so the command has to
    // answer with an error.
    const auto reply = get_desktop_prefs(env("get_desktop_prefs"), none);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), state_not_managed_text("get_desktop_prefs", "desktop"));
    ActionArgs minimise{"minimize"};
    EXPECT_FALSE(window_control(env("window_control"), minimise));
}

TEST_F(WindowCommandsTest, PrefsRoundTripThroughTheFile) {
    app->desktop_host.store(desktop);
    NoArgs none;
    // Nothing has been saved in the fresh folder yet, so these are the defaults.
    EXPECT_EQ(get_desktop_prefs(env("get_desktop_prefs"), none)->dump(), R"({"closeToTray":true,"stripPosition":null})");
    CloseToTrayArgs off{false};
    EXPECT_EQ(set_desktop_pref(env("set_desktop_pref"), off)->dump(), "null");
    EXPECT_EQ(get_desktop_prefs(env("get_desktop_prefs"), none)->dump(), R"({"closeToTray":false,"stripPosition":null})");
    // Reading the file itself catches a change that was only kept in memory.
    EXPECT_NE(vyn::test::read_text_file(dir->path() / "desktop-prefs.json").find("false"), std::string::npos);
}

TEST_F(WindowCommandsTest, WindowCommandsActOnTheCallingWindow) {
    app->desktop_host.store(desktop);
    // Drops what was logged before, so the search below can only find what these commands did.
    windows->clear_log();
    ActionArgs minimise{"minimize"};
    EXPECT_TRUE(window_control(env("window_control", "toast"), minimise));
    EnabledArgs on{true};
    EXPECT_TRUE(set_always_on_top(env("set_always_on_top", "toast"), on));
    const auto log = windows->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "minimize toast"), log.end()) << ::testing::PrintToString(log);
    EXPECT_TRUE(windows->window("toast").on_top);
    // Both windows exist, so a command that ignored its caller and took main would fail here.
    EXPECT_FALSE(windows->window("main").on_top);
    ActionArgs nonsense{"explode"};
    EXPECT_FALSE(window_control(env("window_control", "toast"), nonsense));
}

TEST_F(WindowCommandsTest, RestoreAndToastRunOnTheMainThreadAndReply) {
    app->desktop_host.store(desktop);
    NoArgs none;
    EXPECT_EQ(restore_main_window(env("restore_main_window"), none)->dump(), "null");
    EXPECT_TRUE(windows->window("main").visible);
    OptionalHeightArgs height{std::nullopt};
    EXPECT_EQ(open_incoming_toast(env("open_incoming_toast"), height)->dump(), R"({"overFullScreen":true})");
    EXPECT_TRUE(windows->window("toast").visible);
    EXPECT_EQ(close_incoming_toast(env("close_incoming_toast"), none)->dump(), "null");
    EXPECT_FALSE(windows->window("toast").visible);
    // With main gone the same call that gave null above must turn into an error reply.
    windows->remove_window("main");
    const auto missing = restore_main_window(env("restore_main_window"), none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "main window missing");
}

}  // namespace
}  // namespace vyn::desktop::commands
