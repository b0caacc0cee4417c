#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/runtime/env.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/gdbus_notification_bus.hpp"
#include "tests/support/dbus/notification_server.hpp"
#include "tests/support/dbus/session_bus.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::desktop::platform {
namespace {

using namespace std::chrono_literals;
using test::NotificationServer;

struct GdbusNotifications : ::testing::Test {
    std::optional<test::SessionBus> bus;
    runtime::MapEnv env;

    void SetUp() override {
        auto started = test::SessionBus::start();
        ASSERT_TRUE(started) << started.error();
        bus.emplace(std::move(*started));
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    std::unique_ptr<NotificationServer> server(NotificationServer::Options options = {}) {
        auto started = NotificationServer::start(bus->address(), std::move(options));
        EXPECT_TRUE(started) << started.error();
        return started ? std::move(*started) : nullptr;
    }
};

TEST_F(GdbusNotifications, CallNotificationReachesTheServerAndItsAnswerComesBack) {
    auto srv = server();
    ASSERT_TRUE(srv);
    GdbusNotificationBus gdbus(env);
    std::vector<std::string> lines;
    DesktopNotifier notifier(gdbus, [&](const std::string& l) { lines.push_back(l); });
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CallNotificationAction> actions;
    notifier.set_action_handler([&](const CallNotificationAction& a) {
        std::lock_guard lock(mutex);
        actions.push_back(a);
        arrived.notify_all();
    });

    ASSERT_TRUE(notifier.show_call_notification("call-7", "Incoming call", "<b>", "Answer", "Decline"));
    auto posted = srv->notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].app_name, "tech.tovra.softphone");
    EXPECT_EQ(posted[0].summary, "Incoming call");
    EXPECT_EQ(posted[0].body, "&lt;b&gt;");
    EXPECT_EQ(posted[0].actions,
              (std::vector<std::string>{"answer", "Answer", "decline", "Decline", "default", ""}));
    EXPECT_EQ(posted[0].urgency, std::optional<std::uint8_t>(2));
    EXPECT_EQ(posted[0].desktop_entry, std::optional<std::string>("tech.tovra.softphone"));
    EXPECT_EQ(posted[0].expire_timeout, 0);

    srv->emit_action_invoked(posted[0].id + 100, "answer");  // not ours
    srv->emit_action_invoked(posted[0].id, "answer");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return !actions.empty(); }));
    EXPECT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, "answer");
    EXPECT_EQ(actions[0].call_id, "call-7");
    EXPECT_TRUE(lines.empty());
}

// The desktop's own notification daemon takes the same call notification, and its
// default action (a click on the bubble) comes back as "open".
TEST(DunstNotifications, TheDaemonShowsTheCallNotificationAndItsClickOpens) {
    auto session = test::DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto dunst = test::PeerProcess::spawn({.name = "dunst",
                                           .argv = {"dunst"},
                                           .work_dir = session->root(),
                                           .log_file = session->root() / "dunst.log",
                                           .env = session->env()});
    ASSERT_TRUE(dunst) << dunst.error();
    const auto dunstctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "DBUS_SESSION_BUS_ADDRESS=" + session->bus_address(), "dunstctl"});
        auto out = session->run_tool(args);
        return out ? *out : out.error();
    };
    ASSERT_TRUE(dunst->wait_until([&] { return dunstctl({"count", "displayed"}) == "0"; }, 15s, "dunst on the bus"))
        << dunst->log_tail();

    runtime::MapEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session->bus_address());
    GdbusNotificationBus gdbus(env);
    std::vector<std::string> lines;
    DesktopNotifier notifier(gdbus, [&](const std::string& l) { lines.push_back(l); });
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CallNotificationAction> actions;
    notifier.set_action_handler([&](const CallNotificationAction& a) {
        std::lock_guard lock(mutex);
        actions.push_back(a);
        arrived.notify_all();
    });

    ASSERT_TRUE(notifier.show_call_notification("call-9", "Incoming call", "Sam <sam@pbx>", "Answer", "Decline"));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(dunst->wait_until([&] { return dunstctl({"count", "displayed"}) == "1"; }, 10s, "bubble shown"));
    (void)dunstctl({"action", "0"});
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !actions.empty(); })) << dunst->log_tail();
    EXPECT_EQ(actions[0].action, "open");
    EXPECT_EQ(actions[0].call_id, "call-9");
}

TEST_F(GdbusNotifications, CloseNotificationForTheIdsPostedBeforeTheClear) {
    auto srv = server();
    ASSERT_TRUE(srv);
    GdbusNotificationBus gdbus(env);
    DesktopNotifier notifier(gdbus, [](const std::string&) {});
    ASSERT_TRUE(notifier.show_call_notification("c1", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.show_call_notification("c2", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.close_posted());
    ASSERT_TRUE(notifier.show_notice("Missed call", "Bob"));
    EXPECT_EQ(srv->closed_ids(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(notifier.open_ids(), std::vector<std::uint32_t>{3});
}

TEST_F(GdbusNotifications, WithoutActionsCapabilityThePlainNoticeGoesOut) {
    auto srv = server({.capabilities = {"body"}});
    ASSERT_TRUE(srv);
    GdbusNotificationBus gdbus(env);
    std::vector<std::string> lines;
    DesktopNotifier notifier(gdbus, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(notifier.show_call_notification("c1", "Incoming call", "<b>", "Answer", "Decline"));
    auto posted = srv->notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].actions.empty());
    EXPECT_EQ(posted[0].body, "<b>");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "desktop: toast with actions failed (no actions capability); using a plain notification"});
}

TEST_F(GdbusNotifications, AServerThatNeverAnswersCostsOneTimeOut) {
    auto srv = server({.answers = false});
    ASSERT_TRUE(srv);
    GdbusNotificationBus gdbus(env);
    std::vector<std::string> lines;
    DesktopNotifier notifier(gdbus, [&](const std::string& l) { lines.push_back(l); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(notifier.show_call_notification("c1", "t", "b", "A", "D"));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);  // one 2 s time-out, not two
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("desktop: notification failed: ", 0), 0u) << lines[1];
}

TEST_F(GdbusNotifications, NoServerOnTheBusIsAnError) {
    GdbusNotificationBus gdbus(env);
    DesktopNotifier notifier(gdbus, [](const std::string&) {});
    auto shown = notifier.show_notice("t", "b");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
}

}  // namespace
}  // namespace vyn::desktop::platform
