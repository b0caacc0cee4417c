/*
 * Checks the arithmetic that decides where windows go and how large they are, using plain
 * rectangles and no real screen. Reachability decides whether a saved place can still be used, and
 * the start position falls back to centring on a base monitor when it cannot. Separate tests cover
 * pulling a window into the work area, snapping it to edges, and scaling and limiting its size.
 * Most are tables with a name or scale per row, and expected values are worked out for a 380 by
 * 640 main window on a 1920 by 1080 monitor.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/integration/screen_geometry.hpp"
#include "desktop/integration/surface.hpp"

namespace vyn::desktop::integration {
namespace {

const ScreenRect kFullHd{0, 0, 1920, 1080};

// The top 32 rows of the window must lie on a monitor along with at least 96 columns, or the full
// size when the window is smaller. At y = -20 only -20 + 32 = 12 rows remain, so it fails.
TEST(PositionReachable, NeedsTheTopBandAndNinetySixColumnsOnOneMonitor) {
    struct Row {
        const char* name;
        ScreenRect window;
        std::vector<ScreenRect> monitors;
        bool reachable;
    };
    // Overlaps are not added across monitors: x 1870 with width 140 leaves 50 columns on one and
    // 90 on the other, and fails. At x 1820 with width 200 there are 100 on each. The far corner
    // row needs sums wider than 32 bits.
    const std::vector<Row> rows = {
        {"well inside", {1500, 10, 380, 64}, {kFullHd}, true},
        {"overlap 120 by 32", {1800, 10, 380, 64}, {kFullHd}, true},
        {"overlap 70 < 96", {1850, 10, 380, 64}, {kFullHd}, false},
        {"band only 12 rows", {100, -20, 380, 64}, {kFullHd}, false},
        {"monitor gone", {3000, 10, 380, 64}, {kFullHd}, false},
        {"no monitors", {0, 0, 380, 64}, {}, false},
        {"narrow window needs its own width", {1880, 0, 40, 20}, {kFullHd}, true},
        {"second monitor, negative origin", {-1000, 100, 380, 640}, {kFullHd, {-1920, 0, 1920, 1080}}, true},
        {"straddling two monitors, neither 96", {1870, 0, 140, 64}, {kFullHd, {1920, 0, 1920, 1080}}, false},
        {"straddling, one side has 96", {1820, 0, 200, 64}, {kFullHd, {1920, 0, 1920, 1080}}, true},
        {"far corner without overflow", {2147483647, 2147483647, 4294967295u, 4294967295u}, {kFullHd}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(position_reachable(row.window, row.monitors), row.reachable);
    }
}

// The base is the area used for centring. Full HD serves as the last resort, so centring still has
// an area when no monitor is listed.
TEST(MonitorRects, BaseIsPrimaryThenFirstThenFullHd) {
    const ScreenRect left{-1920, 0, 1920, 1200};
    EXPECT_EQ(make_monitor_rects({left, kFullHd}, kFullHd).base, kFullHd);
    EXPECT_EQ(make_monitor_rects({left, kFullHd}, std::nullopt).base, left);
    EXPECT_EQ(make_monitor_rects({}, std::nullopt).base, kFullHd);
}

TEST(MainWindowStartPosition, RestoresReachablePlacesAndCentresTheRest) {
    const auto one = make_monitor_rects({kFullHd}, kFullHd);
    const auto two = make_monitor_rects({kFullHd, {1920, 0, 2560, 1440}}, kFullHd);
    const auto tall = make_monitor_rects({{0, 0, 800, 600}}, ScreenRect{0, 0, 800, 600});
    struct Row {
        const char* name;
        std::optional<ScreenPoint> saved;
        double scale;
        MonitorRects rects;
        std::optional<ScreenPoint> expected;
    };
    // Centring gives (1920 - 380) / 2 = 770 and (1080 - 640) / 2 = 220. At scale 1.25 the width is
    // 475, and 1445 / 2 = 722.5 drops to 722. A window taller than its monitor gets y 0 instead of
    // a negative value, so its top stays on screen. With no saved record the result is empty, not
    // a centred point.
    const std::vector<Row> rows = {
        {"no saved record: the shell centres", std::nullopt, 1.0, one, std::nullopt},
        {"restored", ScreenPoint{100, 100}, 1.0, one, ScreenPoint{100, 100}},
        {"x 1900: only 20 columns", ScreenPoint{1900, 100}, 1.0, one, ScreenPoint{770, 220}},
        {"y 1070: only 10 rows", ScreenPoint{100, 1070}, 1.0, one, ScreenPoint{770, 220}},
        {"minimised place", ScreenPoint{-32000, -32000}, 1.0, one, ScreenPoint{770, 220}},
        {"on the second monitor", ScreenPoint{2500, 300}, 1.0, two, ScreenPoint{2500, 300}},
        {"monitor detached", ScreenPoint{2500, 300}, 1.0, one, ScreenPoint{770, 220}},
        {"scale 1.25: 475 by 800", ScreenPoint{1900, 0}, 1.25, one, ScreenPoint{722, 140}},
        {"scale 1.5: 570 by 960", ScreenPoint{1900, 0}, 1.5, one, ScreenPoint{675, 60}},
        {"taller than the monitor", ScreenPoint{5000, 0}, 1.0, tall, ScreenPoint{210, 0}},
        {"no monitors listed", ScreenPoint{100, 100}, 1.0, make_monitor_rects({}, std::nullopt), ScreenPoint{770, 220}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(main_window_start_position(row.saved, row.scale, row.rects), row.expected);
    }
}

// The furthest allowed corner is the area minus the window: 1920 - 380 = 1540 and 1040 - 640 =
// 400. When the window is larger than the area, the top left corner takes priority.
TEST(KeepInside, PullsTheWindowBackIntoTheWorkArea) {
    const ScreenRect work{0, 0, 1920, 1040};
    EXPECT_EQ(keep_inside({1800, 10}, 380, 64, work), (ScreenPoint{1540, 10}));
    EXPECT_EQ(keep_inside({1700, 990}, 380, 640, work), (ScreenPoint{1540, 400}));
    EXPECT_EQ(keep_inside({-50, -50}, 380, 640, work), (ScreenPoint{0, 0}));
    EXPECT_EQ(keep_inside({300, 300}, 3000, 2000, work), (ScreenPoint{0, 0}));
}

TEST(SnapToEdges, SnapsWithinTheScaledDistanceLeftAndTopFirst) {
    const ScreenRect work{0, 0, 1920, 1040};
    struct Row {
        const char* name;
        ScreenPoint at;
        std::uint32_t w, h;
        ScreenRect area;
        double scale;
        ScreenPoint expected;
    };
    // The snap distance grows with the scale, 24 at 1.0 and 36 at 1.5. In the narrow row the
    // window already touches the right edge, as 20 + 380 = 400, and is 6 from the bottom, yet left
    // and top win. Comparisons with NaN are false, so that scale moves nothing.
    const std::vector<Row> rows = {
        {"10 px from the left at 1.5 (36)", {10, 500}, 380, 64, work, 1.5, {0, 500}},
        {"40 px from the left at 1.5 stays", {40, 500}, 380, 64, work, 1.5, {40, 500}},
        {"right and bottom edges", {1530, 970}, 380, 64, work, 1.0, {1540, 976}},
        {"narrow area: left wins", {20, 20}, 380, 64, {0, 0, 400, 90}, 1.0, {0, 0}},
        {"work area offset by a panel", {5, 40}, 380, 64, {0, 30, 1920, 1010}, 1.0, {0, 30}},
        {"NaN scale snaps nothing", {3, 3}, 380, 64, work, std::nan(""), {3, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(snap_to_edges(row.at, row.w, row.h, row.area, row.scale), row.expected);
    }
}

TEST(Surfaces, SizesFollowTheTextScale) {
    struct Row {
        Surface surface;
        double scale;
        LogicalSize size;
    };
    // Scales below 1 count as 1 and growth stops at 1.75, where 380 becomes 665. The strip keeps
    // its width and grows in height only, from 64 to at most 160.
    const Row rows[] = {
        {Surface::main, 1.0, {380, 640}},   {Surface::main, 1.25, {475, 800}}, {Surface::main, 0.8, {380, 640}},
        {Surface::main, 2.25, {665, 1120}}, {Surface::card, 1.5, {570, 618}},  {Surface::card, 1.75, {665, 721}},
        {Surface::strip, 1.0, {380, 64}},   {Surface::strip, 1.25, {380, 112}}, {Surface::strip, 1.5, {380, 160}},
        {Surface::strip, 2.0, {380, 160}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scale);
        auto size = surface_size(row.surface, row.scale);
        EXPECT_DOUBLE_EQ(size.width, row.size.width);
        EXPECT_DOUBLE_EQ(size.height, row.size.height);
    }
    EXPECT_EQ(limit_to_work_area({665, 1120}, 1920, 1040, 1.0), (LogicalSize{665, 1040}));
    // The work area is in physical pixels and the size in logical ones, so the limit is 1040 / 2 =
    // 520.
    EXPECT_EQ(limit_to_work_area({665, 1120}, 1920, 1040, 2.0), (LogicalSize{665, 520}));
    // A zero scale is raised to 0.01 before dividing, so 3 by 1 becomes 300 by 100. An empty area
    // still gives a size of 1 by 1.
    EXPECT_EQ(limit_to_work_area({380, 640}, 3, 1, 0.0), (LogicalSize{300, 100}));
    EXPECT_EQ(limit_to_work_area({380, 640}, 0, 0, 1.0), (LogicalSize{1, 1}));
    EXPECT_EQ(surface_from_word("strip"), Surface::strip);
    EXPECT_EQ(surface_from_word("Strip"), std::nullopt);
    EXPECT_EQ(surface_from_word("mini"), std::nullopt);
}

}  // namespace
}  // namespace vyn::desktop::integration
