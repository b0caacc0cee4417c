/*
 * Tests the tray icon and its menu window: creating the icon, retrying when that fails, answering
 * clicks, placing and hiding the menu, and updating tooltip and labels. A right click leaves an
 * anchor in the shared state; when the menu page later reports its height, that call uses up the
 * anchor to size, place and show the window. The fixture records sleeps, log lines, events and
 * exits, so the retry and quit paths run to their end without real waiting and without ending the
 * process.
 */
#include "desktop/integration/tray.hpp"

#include "desktop/integration/main_window.hpp"
#include "desktop/integration/tray_menu.hpp"
#include "desktop/platform/tray/fake_tray_host.hpp"
#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

using platform::ScreenPoint;
using Button = platform::TrayClick::Button;

struct TrayTest : HostFixture {
    platform::FakeTrayHost tray_host;
    std::vector<std::string> log_lines;
    TrayContext tray{tray_host, "VYN Softphone",
                     [this](std::string_view level, std::string_view message) {
                         log_lines.push_back(std::string(level) + " " + std::string(message));
                     }};
    std::vector<std::chrono::milliseconds> sleeps;
    // Notes the requested wait and returns at once. A retry that runs to its end asks for 45 waits
    // of 2 seconds, which would otherwise take 90 seconds.
    std::function<void(std::chrono::milliseconds)> sleep = [this](std::chrono::milliseconds d) {
        sleeps.push_back(d);
    };
};

TEST_F(TrayTest, CreateStoresLabelsFirstAndTheIconOnSuccess) {
    tray_host.fail_next(1);
    EXPECT_EQ(create_tray_icon(host, tray, tray_labels_for("X")), std::unexpected(std::string("no tray host")));
    // The labels are kept even though the icon failed, so the menu page can already read them,
    // while the tray stays null until a creation succeeds.
    EXPECT_EQ(copy_of(state->tray_labels), tray_labels_for("X"));
    EXPECT_EQ(copy_of(state->tray), nullptr);
    ASSERT_TRUE(create_tray_icon(host, tray, tray_labels_for("VYN Softphone")));
    EXPECT_NE(copy_of(state->tray), nullptr);
    ASSERT_EQ(tray_host.specs().size(), 1u);
    EXPECT_EQ(tray_host.specs()[0].id, "tech.tovra.softphone");
    EXPECT_EQ(tray_host.specs()[0].tooltip, "VYN Softphone");
    EXPECT_EQ(get_tray_menu_state(host), tray_labels_json(tray_labels_for("VYN Softphone")));
}

TEST_F(TrayTest, RetrySucceedsAtTheFifthAttemptAndStaysHidden) {
    tray_host.fail_next(4);
    state->start_hidden = true;
    windows.window("main").visible = false;
    *lock_ignoring_poison(state->tray_labels) = tray_labels_for("from set_tray_status");
    setup_tray_with_retry(host, tray, sleep);
    EXPECT_EQ(tray_host.attempts(), 5);
    // The wait comes before each attempt, the first included: four refusals and one success make
    // five attempts and five waits, 10 seconds in all.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(2)));
    EXPECT_EQ(log_lines, std::vector<std::string>{"INFO tray ready after retry (taskbar was not up at login)"});
    EXPECT_FALSE(windows.window("main").visible);
    EXPECT_TRUE(state->start_hidden.load());
    // A successful retry builds its labels anew from the application title and so replaces those
    // that were set while it waited.
    EXPECT_EQ(copy_of(state->tray_labels), tray_labels_for("VYN Softphone"));
}

TEST_F(TrayTest, RetryGivesUpAfter45AndShowsTheWindow) {
    tray_host.fail_next(1000);
    state->start_hidden = true;
    windows.window("main").visible = false;
    setup_tray_with_retry(host, tray, sleep);
    EXPECT_EQ(tray_host.attempts(), 45);
    EXPECT_EQ(sleeps.size(), 45u);
    EXPECT_EQ(log_lines, std::vector<std::string>{"WARN tray never became available: showing the window"});
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_FALSE(windows.window("main").focused);  // a plain show
    // Cleared together with showing the window, since without a tray icon a hidden window would
    // leave the user no way to reach it.
    EXPECT_FALSE(state->start_hidden.load());
}

TEST_F(TrayTest, RetryCountsAttemptsTheEndedLoopRefusedOrDropped) {
    loop_running = false;
    setup_tray_with_retry(host, tray, sleep);
    // With the loop ended no attempt reaches the tray host, yet each refused post still uses up
    // one of the 45 tries. Without that the retry would never finish.
    EXPECT_EQ(tray_host.attempts(), 0);
    EXPECT_EQ(sleeps.size(), 45u);
    EXPECT_EQ(log_lines, std::vector<std::string>{"WARN tray never became available: showing the window"});
    // A shell that accepts the task but drops it unrun.
    loop_running = true;
    log_lines.clear();
    loop.drops_work = true;
    // A task that is dropped unrun must count as a failed try; waiting for its result would block
    // here for good.
    setup_tray_with_retry(host, tray, sleep);
    EXPECT_EQ(log_lines, std::vector<std::string>{"WARN tray never became available: showing the window"});
}

TEST_F(TrayTest, ClicksShowTheWindowOrOpenTheMenu) {
    ASSERT_TRUE(create_tray_icon(host, tray, tray_labels_for("VYN Softphone")));
    windows.window("main").visible = false;
    tray_host.click(Button::left, 10, 10);
    EXPECT_TRUE(windows.window("main").visible);

    // No menu window yet: it is built hidden, no event.
    tray_host.click(Button::right, 1800, 1060);
    EXPECT_TRUE(emitted.empty());
    ASSERT_TRUE(windows.exists("traymenu"));
    const auto& options = windows.window("traymenu").options;
    EXPECT_EQ(options.url, "index.html?window=traymenu");
    EXPECT_FALSE(options.decorated);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_TRUE(options.skip_taskbar);
    EXPECT_FALSE(options.visible);
    EXPECT_EQ(options.title, "VYN Softphone");

    // The page reports its height: the menu opens at the click (worked example).
    ASSERT_TRUE(tray_menu_ready(host, 260));
    EXPECT_EQ(windows.window("traymenu").position, (ScreenPoint{1564, 780}));
    EXPECT_TRUE(windows.window("traymenu").visible);
    EXPECT_TRUE(windows.window("traymenu").focused);
    // Once per click.
    windows.window("traymenu").position = {1, 1};
    // The first report used up the anchor, so this one has nothing to place and the position set
    // by hand stays.
    ASSERT_TRUE(tray_menu_ready(host, 260));
    EXPECT_EQ(windows.window("traymenu").position, (ScreenPoint{1, 1}));

    // With the window there, a right click emits the show event once; the later
    // click's place wins.
    tray_host.click(Button::right, 100, 100);
    tray_host.click(Button::right, 1800, 1060);
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"softphone://tray-menu-show", "null"},
                                             {"softphone://tray-menu-show", "null"}}));
    ASSERT_TRUE(tray_menu_ready(host, 260));
    EXPECT_EQ(windows.window("traymenu").position, (ScreenPoint{1564, 780}));

    // A left click hides the menu and clears a waiting anchor.
    tray_host.click(Button::right, 5, 5);
    // Without the anchor, a height report that arrives after this click has no place at which to
    // open the menu again.
    tray_host.click(Button::left, 5, 5);
    EXPECT_FALSE(windows.window("traymenu").visible);
    EXPECT_FALSE(copy_of(state->tray_menu_anchor).has_value());
}

TEST_F(TrayTest, MenuPlacementExamples) {
    struct Row {
        const char* name;
        double ax, ay;
        double height;
        double scale;
        platform::ScreenRect area;
        ScreenPoint at;
    };
    // At scale 1.0 the menu is 244 wide, with offsets of 8 and 4. First row: x is 1800 + 8 - 244 =
    // 1564, and y would be 1060 + 8 - 260 - 4 = 804 but is pulled up to 1040 - 260 = 780 to stay
    // inside the area. Second row: 30 + 8 - 244 falls left of the area, so the menu opens to the
    // right at 30 + 8 = 38, and y is held at the top edge, 40. Third row: -100 + 8 - 244 = -336 is
    // kept, because this area starts at -1920.
    const Row rows[] = {
        {"taskbar at the bottom", 1800, 1060, 260, 1.0, {0, 0, 1920, 1040}, {1564, 780}},
        {"taskbar at the top", 30, 20, 260, 1.0, {0, 40, 1920, 1040}, {38, 40}},
        {"monitor left of the primary", -100, 500, 260, 1.0, {-1920, 0, 1920, 1040}, {-336, 244}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto w = static_cast<std::uint32_t>(244 * row.scale), h = static_cast<std::uint32_t>(row.height * row.scale);
        EXPECT_EQ(tray_menu_position(row.ax, row.ay, w, h, row.scale, row.area), row.at);
    }
    // Scale 1.5, height 200: 366 by 300, offsets 12 and 6.
    EXPECT_EQ(tray_menu_position(1000, 1000, 366, 300, 1.5, {0, 0, 1920, 1080}), (ScreenPoint{1012 - 366, 1012 - 300 - 6}));
}

TEST_F(TrayTest, MenuHeightIsClampedAndTheMenuHidesOnFocusLoss) {
    ensure_tray_menu_window(host, "VYN Softphone");
    // The height is held between 80 and 640 while the width stays 244. The anchor is set again on
    // each pass because every report uses it up.
    for (auto [asked, used] : {std::pair{20.0, 80.0}, std::pair{1000.0, 640.0}}) {
        *lock_ignoring_poison(state->tray_menu_anchor) = TrayMenuAnchor{500, 500};
        ASSERT_TRUE(tray_menu_ready(host, asked));
        EXPECT_EQ(windows.window("traymenu").logical_size, (std::optional<std::pair<double, double>>{{244, used}}));
    }
    // A focus loss before the shown menu had the focus does not hide it.
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, false});
    EXPECT_TRUE(windows.window("traymenu").visible);
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, true});
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, false});
    EXPECT_FALSE(windows.window("traymenu").visible);
    // Closing the menu is refused while the program runs, so the window can be used again; once
    // quitting is set, the same request goes through.
    EXPECT_EQ(on_window_event(host, "traymenu", {WindowEvent::Kind::close_requested}), CloseVerdict::refuse);
    // The menu hidden by a left click or an action while it had the focus: its late focus
    // loss leaves the anchor of the next right click alone.
    *lock_ignoring_poison(state->tray_menu_anchor) = TrayMenuAnchor{500, 500};
    ASSERT_TRUE(tray_menu_ready(host, 120));
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, true});
    hide_tray_menu(host);
    *lock_ignoring_poison(state->tray_menu_anchor) = TrayMenuAnchor{600, 600};
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, false});
    EXPECT_TRUE(copy_of(state->tray_menu_anchor).has_value());
    // Its focus gain may come even later, after the hide: the hidden menu does not take it.
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, true});
    on_window_event(host, "traymenu", {WindowEvent::Kind::focused, false});
    EXPECT_TRUE(copy_of(state->tray_menu_anchor).has_value());
    state->quitting = true;
    EXPECT_EQ(on_window_event(host, "traymenu", {WindowEvent::Kind::close_requested}), CloseVerdict::proceed);
}

TEST_F(TrayTest, MenuActions) {
    ensure_tray_menu_window(host, "");
    windows.window("traymenu").visible = true;
    windows.window("main").visible = false;
    tray_menu_action(host, "show");
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_FALSE(windows.window("traymenu").visible);
    tray_menu_action(host, "mute");
    // Not a known action: it adds no event and causes no exit, so the event list below holds only
    // mute.
    tray_menu_action(host, "open");
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"softphone://tray-action", R"({"action":"mute"})"}}));
    EXPECT_TRUE(exits.empty());
    tray_menu_action(host, "quit");
    // The flag matters along with the exit call, because window close requests are refused until
    // it is set.
    EXPECT_TRUE(state->quitting.load());
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(softphone_tray_menu(false, 0, 3),
              R"({"showLabel":"Show softphone","quitLabel":"Quit","registered":false,"activeCalls":0,"tooltip":"VYN Softphone — offline; calls=0; vm=3"})");
}

TEST_F(TrayTest, SetTrayStatus) {
    std::vector<bool> busy;
    auto flag = [&](bool b) { busy.push_back(b); };
    TrayLabels ringing = tray_labels_for("");
    ringing.ringing = true;
    ringing.tooltip = "VYN Softphone";
    // Before the icon exists.
    EXPECT_EQ(set_tray_status(host, ringing, flag), std::unexpected(std::string("tray unavailable")));
    // The labels are stored, the event is sent and the flag is reported before the missing icon is
    // returned as an error. A ringing status therefore still reaches the pages when there is no
    // tray.
    EXPECT_EQ(busy, std::vector<bool>{true});
    EXPECT_EQ(copy_of(state->tray_labels), ringing);
    EXPECT_EQ(emitted.size(), 1u);
    ASSERT_TRUE(create_tray_icon(host, tray, tray_labels_for("VYN Softphone")));
    const TrayLabels idle = tray_labels_for("");
    ASSERT_TRUE(set_tray_status(host, idle, flag));
    // Equal labels are not filtered out: the second call sets the tooltip, emits and reports the
    // flag again, which gives two tooltips and three events in all.
    ASSERT_TRUE(set_tray_status(host, idle, flag));
    EXPECT_EQ(busy, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(tray_host.tooltips(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(emitted.size(), 3u);
    // The host's own error text is passed on unchanged.
    tray_host.fail_tooltips("tooltip refused");
    EXPECT_EQ(set_tray_status(host, idle, flag), std::unexpected(std::string("tooltip refused")));
}

}  // namespace
}  // namespace vyn::desktop::integration
