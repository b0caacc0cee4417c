#include "desktop/integration/window_surface.hpp"

#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

using platform::ScreenPoint;
using Pair = std::optional<std::pair<double, double>>;

struct SurfaceTest : HostFixture {};

TEST_F(SurfaceTest, FixesTheSizeForEachSurfaceAndScale) {
    struct Row {
        const char* mode;
        double scale;
        bool on_top;
        std::pair<double, double> size;
        bool expect_on_top;
    };
    const Row rows[] = {
        {"main", 1.0, false, {380, 640}, false}, {"main", 0.8, false, {380, 640}, false},
        {"main", 2.25, false, {665, 1040}, false},  // limited to the work area
        {"card", 1.0, false, {380, 412}, false},  {"card", 1.0, true, {380, 412}, true},
        {"strip", 1.25, false, {380, 112}, true}, {"strip", 1.5, false, {380, 160}, true},
        {"strip", 2.0, false, {380, 160}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.scale));
        ASSERT_TRUE(set_window_surface(host, row.mode, row.scale, row.on_top));
        const auto& main = windows.window("main");
        EXPECT_EQ(main.logical_size, Pair(row.size));
        EXPECT_EQ(main.min_size, Pair(row.size));
        EXPECT_EQ(main.max_size, Pair(row.size));
        EXPECT_FALSE(main.resizable);
        EXPECT_EQ(main.on_top, row.expect_on_top);
        EXPECT_EQ(copy_of(state->surface), *surface_from_word(row.mode));
    }
}

TEST_F(SurfaceTest, RefusalsChangeNothing) {
    for (const char* mode : {"Strip", "mini", ""}) {
        windows.clear_log();
        EXPECT_EQ(set_window_surface(host, mode, 1.0, false), std::unexpected("unknown surface " + std::string(mode)));
        EXPECT_TRUE(windows.log().empty());
    }
    windows.fail("set_inner_size", "cannot size");
    EXPECT_EQ(set_window_surface(host, "strip", 1.0, false), std::unexpected(std::string("cannot size")));
    EXPECT_EQ(copy_of(state->surface), Surface::main);
    EXPECT_TRUE(windows.window("main").resizable);
    EXPECT_EQ(windows.window("main").max_size, std::nullopt);
    windows.succeed("set_inner_size");
    windows.remove_window("main");
    EXPECT_EQ(set_window_surface(host, "main", 1.0, false), std::unexpected(std::string("main window missing")));
}

TEST_F(SurfaceTest, ZeroMonitorScaleCountsAsOneHundredth) {
    windows.set_monitors({{{0, 0, 3, 1}, {0, 0, 3, 1}, 0.0}}, 0);
    ASSERT_TRUE(set_window_surface(host, "main", 1.0, false));
    EXPECT_EQ(windows.window("main").logical_size, Pair(std::pair{300.0, 100.0}));
}

TEST_F(SurfaceTest, EnteringTheStripRestoresAReachableRememberedPlace) {
    struct Row {
        ScreenPoint remembered;
        ScreenPoint after;
    };
    const Row rows[] = {
        {{1500, 10}, {1500, 10}},
        {{1800, 10}, {1540, 10}},  // applied, then pulled inside the work area
        {{1850, 10}, {400, 300}},  // overlaps 70 < 96: stays where the card was
        {{100, -20}, {400, 300}},  // only 12 rows of the band on the monitor
        {{5000, 10}, {400, 300}},  // its monitor is gone
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.remembered.x);
        ASSERT_TRUE(set_window_surface(host, "card", 1.0, false));
        windows.window("main").position = {400, 300};
        lock_ignoring_poison(state->prefs)->strip_position = StripPosition{row.remembered.x, row.remembered.y};
        ASSERT_TRUE(set_window_surface(host, "strip", 1.0, false));
        EXPECT_EQ(windows.window("main").position, row.after);
    }
    // strip again: no restore.
    windows.window("main").position = {700, 700};
    ASSERT_TRUE(set_window_surface(host, "strip", 1.0, false));
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{700, 700}));
    // Leaving the strip at (1700, 990) for main (380 by 640): pulled to (1540, 400).
    windows.window("main").position = {1700, 990};
    ASSERT_TRUE(set_window_surface(host, "main", 1.0, false));
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{1540, 400}));
}

TEST_F(SurfaceTest, AHiddenStartStaysHiddenUntilCardOrStrip) {
    windows.window("main").visible = false;
    state->start_hidden = true;
    ASSERT_TRUE(set_window_surface(host, "main", 1.0, false));
    EXPECT_FALSE(windows.window("main").visible);
    ASSERT_TRUE(set_window_surface(host, "card", 1.0, false));
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_FALSE(state->start_hidden.load());
    windows.window("main").visible = false;  // hidden to the tray by the user
    ASSERT_TRUE(set_window_surface(host, "main", 1.0, false));
    EXPECT_TRUE(windows.window("main").visible);
}

TEST_F(SurfaceTest, WindowControlAndOnTop) {
    windows.add_window("toast", {});
    EXPECT_TRUE(window_control(host, "toast", "minimize"));
    EXPECT_TRUE(windows.window("toast").minimized);
    EXPECT_TRUE(window_control(host, "main", "close"));
    EXPECT_EQ(windows.log().back(), "request_close main");
    EXPECT_EQ(window_control(host, "main", "maximize"), std::unexpected(std::string("unknown window action maximize")));
    windows.fail("minimize", "nope");
    EXPECT_EQ(window_control(host, "main", "minimize"), std::unexpected(std::string("nope")));
    EXPECT_TRUE(set_always_on_top(host, "main", true));
    EXPECT_TRUE(windows.window("main").on_top);
}

TEST_F(SurfaceTest, PlaceMainWindowAtStart) {
    place_main_window(host, std::nullopt);
    EXPECT_EQ(windows.log().back(), "center main");
    place_main_window(host, SavedWindow{1900, 100, 380, 640, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{770, 220}));
    place_main_window(host, SavedWindow{100, 1070, 1, 1, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{770, 220}));
    // Two monitors, the second left of the primary, at scale 1.25 and 1.5.
    windows.set_monitors({{{-2560, 0, 2560, 1440}, {-2560, 0, 2560, 1400}, 1.25}, full_hd()}, 1);
    windows.window("main").scale = 1.25;
    place_main_window(host, SavedWindow{-1000, 200, 1, 1, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{-1000, 200}));
    windows.window("main").scale = 1.5;
    place_main_window(host, SavedWindow{-50, 2000, 1, 1, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{675, 60}));
    // X11 often names no primary: the first listed monitor is the reference.
    windows.set_monitors({{{-2560, 0, 2560, 1440}, {-2560, 0, 2560, 1400}, 1.0}, full_hd()}, std::nullopt);
    windows.window("main").scale = 1.0;
    place_main_window(host, SavedWindow{9000, 9000, 1, 1, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{-2560 + 1090, 400}));
    windows.fail("monitors");
    windows.fail("primary_monitor");
    place_main_window(host, SavedWindow{100, 100, 1, 1, false});
    EXPECT_EQ(windows.window("main").position, (ScreenPoint{770, 220}));
}

}  // namespace
}  // namespace vyn::desktop::integration

#include "desktop/integration/scale_commands.hpp"

namespace vyn::desktop::integration {
namespace {

TEST_F(SurfaceTest, ScaleCommands) {
    platform::FakeTextScaleSetting setting;
    setting.value = 1.25;
    EXPECT_DOUBLE_EQ(get_text_scale(setting), 1.25);
    setting.value = 2.3;
    EXPECT_DOUBLE_EQ(get_text_scale(setting), 1.0);
    windows.window("main").scale = 1.25;
    EXPECT_DOUBLE_EQ(get_display_scale(host, "main"), 1.25);
    EXPECT_DOUBLE_EQ(get_display_scale(host, "absent"), 1.0);
}

}  // namespace
}  // namespace vyn::desktop::integration
