#include "desktop/integration/call_notification.hpp"
#include "desktop/integration/main_window.hpp"
#include "desktop/integration/meeting_window.hpp"
#include "desktop/integration/toast_window.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "tests/desktop_integration/host_fixture.hpp"

namespace vyn::desktop::integration {
namespace {

using platform::ScreenPoint;
using Pair = std::optional<std::pair<double, double>>;

struct ToastTest : HostFixture {
    ToastWindow toast{host, "VYN Softphone"};
};

TEST_F(ToastTest, OpensInTheWorkAreaCornerAndIsBuiltOnce) {
    auto reply = toast.open(std::nullopt, 1.0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"overFullScreen":true})");
    const auto& w = windows.window("toast");
    EXPECT_EQ(w.logical_size, Pair(std::pair{380.0, 192.0}));
    EXPECT_EQ(w.position, (ScreenPoint{1528, 836}));
    EXPECT_TRUE(w.visible && w.focused && w.on_top);
    EXPECT_FALSE(w.options.decorated);
    EXPECT_TRUE(w.options.skip_taskbar);
    EXPECT_TRUE(w.options.sticky);
    EXPECT_EQ(w.options.type_hint, platform::WindowTypeHint::notification);
    EXPECT_EQ(w.options.url, "index.html?window=toast");
    windows.clear_log();
    ASSERT_TRUE(toast.open(300.0, 1.0));
    for (const auto& line : windows.log()) EXPECT_NE(line.rfind("create", 0), 0u) << line;
}

TEST_F(ToastTest, GeometryRows) {
    struct Row {
        const char* name;
        double height;
        double text_scale;
        double window_scale;
        platform::ScreenRect work;
        std::pair<double, double> logical;
        ScreenPoint at;
    };
    const Row rows[] = {
        {"worked example at scale 1.5", 240, 1.0, 1.5, {0, 0, 2560, 1392}, {380, 240}, {1972, 1014}},
        {"100 is raised to 192", 100, 1.0, 1.0, {0, 0, 1920, 1040}, {380, 192}, {1528, 836}},
        {"1000 is lowered to 720", 1000, 1.0, 1.0, {0, 0, 1920, 1040}, {380, 720}, {1528, 308}},
        {"text scale 2.25 used as 1.75", 192, 2.25, 1.0, {0, 0, 1920, 1040}, {665, 336}, {1243, 692}},
        {"short work area caps the height", 720, 1.0, 1.0, {0, 0, 1920, 300}, {380, 288}, {1528, 0}},
        {"narrow work area: one margin off-screen", 192, 1.0, 1.0, {0, 0, 300, 1040}, {300, 192}, {-12, 836}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        windows.set_monitors({{row.work, row.work, row.window_scale}}, 0);
        if (!windows.exists("toast")) {
            ASSERT_TRUE(toast.open(std::nullopt, 1.0));
        }
        windows.window("toast").scale = row.window_scale;
        ASSERT_TRUE(toast.open(row.height, row.text_scale));
        EXPECT_EQ(windows.window("toast").logical_size, Pair(row.logical));
        EXPECT_EQ(windows.window("toast").position, row.at);
    }
}

TEST_F(ToastTest, ResizeKeepsAHiddenToastHiddenAndFailuresAreReplied) {
    toast.resize(300, 1.0);  // before any open: nothing
    EXPECT_FALSE(windows.exists("toast"));
    EXPECT_TRUE(toast.close());
    ASSERT_TRUE(toast.open(std::nullopt, 1.0));
    ASSERT_TRUE(toast.close());
    toast.resize(300, 1.0);
    EXPECT_FALSE(windows.window("toast").visible);
    EXPECT_EQ(windows.window("toast").logical_size, Pair(std::pair{380.0, 300.0}));
    windows.fail("hide", "cannot hide");
    EXPECT_EQ(toast.close(), std::unexpected(std::string("cannot hide")));
    windows.fail("show", "cannot show");
    EXPECT_EQ(toast.open(std::nullopt, 1.0), std::unexpected(std::string("cannot show")));
    windows.remove_window("toast");
    windows.fail("create", "no display");
    EXPECT_EQ(toast.open(std::nullopt, 1.0), std::unexpected(std::string("no display")));
}

struct CallNotificationTest : HostFixture {
    platform::FakeNotificationBus bus;
    std::vector<std::string> lines;
    platform::DesktopNotifier notifier{bus, [this](const std::string& l) { lines.push_back(l); }};
};

TEST_F(CallNotificationTest, AnswerShowsTheMainWindowThenEmits) {
    connect_call_notification_actions(host, notifier);
    windows.window("main").visible = false;
    EXPECT_EQ(desktop_notify_incoming_call(notifier, "call-1", "Incoming call", "Bob", "Answer", "Decline"),
              R"({"actions":true})");
    bus.invoke_action(1, "answer");
    EXPECT_TRUE(windows.window("main").visible);
    EXPECT_TRUE(windows.window("main").focused);
    bus.invoke_action(1, "default");
    EXPECT_EQ(emitted, (std::vector<Emitted>{
                           {"softphone://notification-action", R"({"action":"answer","callId":"call-1"})"},
                           {"softphone://notification-action", R"({"action":"open","callId":"call-1"})"}}));
    bus.set_capabilities({"body"});
    EXPECT_EQ(desktop_notify_incoming_call(notifier, "call-2", "t", "b", "A", "D"), R"({"actions":false})");
}

TEST_F(CallNotificationTest, PlainNoticesAndTheIncomingDescription) {
    EXPECT_TRUE(desktop_notify(notifier, "Title", "Body"));
    bus.fail_notify(platform::NotificationBusError{"no server", false});
    EXPECT_EQ(desktop_notify(notifier, "Title", "Body"), std::unexpected(std::string("no server")));
    bus.fail_notify(std::nullopt);
    EXPECT_EQ(softphone_desktop_notify_incoming(notifier, "c9", "1001", std::string("  ")),
              R"({"title":"Incoming call","body":"1001 is calling","callId":"c9","kind":"incoming_call","focusWindow":false})");
    auto last = bus.notifies().back().request;
    EXPECT_EQ(last.summary, "Incoming call");
    EXPECT_EQ(last.body, "1001");
    EXPECT_TRUE(last.actions.empty());
}

struct MeetingTest : HostFixture {
    MeetingState meetings;
    std::vector<std::string> handlers;
    std::function<void(std::string_view)> register_handler = [this](std::string_view l) {
        handlers.emplace_back(l);
    };
};

TEST_F(MeetingTest, OpensOnlyRegisteredOriginsAsARemoteWindow) {
    EXPECT_EQ(open_meeting_window(host, meetings, "https://meet.example.com/r/1", std::nullopt, register_handler),
              std::unexpected(std::string("the room is not on a registered origin")));
    set_meeting_origins(meetings, {"https://meet.example.com"});
    ASSERT_TRUE(open_meeting_window(host, meetings, "https://meet.example.com/r/1?x=1", std::nullopt, register_handler));
    const auto& w = windows.window("meet");
    EXPECT_EQ(w.options.title, "Meeting");
    EXPECT_FALSE(w.options.app_page);  // no bridge, no events
    EXPECT_EQ(w.options.min_size, Pair(std::pair{720.0, 480.0}));
    EXPECT_EQ(w.logical_size, Pair(std::pair{1280.0, 800.0}));
    EXPECT_EQ(handlers, std::vector<std::string>{"meet"});

    ASSERT_TRUE(open_meeting_window(host, meetings, "https://meet.example.com/r/2", std::string("Other"),
                                    register_handler));
    EXPECT_EQ(windows.window("meet").options.title, "Meeting");
    EXPECT_EQ(windows.window("meet").url, "https://meet.example.com/r/2");
    EXPECT_EQ(handlers.size(), 1u);
    for (const char* refused : {"http://meet.example.com/r", "https://other.example/r", "nonsense"}) {
        EXPECT_FALSE(open_meeting_window(host, meetings, refused, std::nullopt, register_handler)) << refused;
    }
    close_meeting_window(host);
    EXPECT_FALSE(windows.exists("meet"));
    close_meeting_window(host);
    ASSERT_TRUE(open_meeting_window(host, meetings, "https://meet.example.com/r/3", std::string("Standup"),
                                    register_handler));
    EXPECT_EQ(windows.window("meet").options.title, "Standup");
}

}  // namespace
}  // namespace vyn::desktop::integration
