#include <gtest/gtest.h>

#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"

namespace vyn::desktop::platform {
namespace {

using Strings = std::vector<std::string>;

struct NotifierFixture : ::testing::Test {
    FakeNotificationBus bus;
    Strings lines;
    DesktopNotifier notifier{bus, [this](const std::string& line) { lines.push_back(line); }};
    std::vector<CallNotificationAction> actions;

    void SetUp() override {
        notifier.set_action_handler([this](const CallNotificationAction& a) { actions.push_back(a); });
    }
};

TEST_F(NotifierFixture, CallNotificationCarriesActionsUrgencyEntryAndNoTimeout) {
    EXPECT_TRUE(notifier.show_call_notification("c1", "Incoming call", "<b>Bob & co</b>", "Answer", "Decline"));
    auto notifies = bus.notifies();
    ASSERT_EQ(notifies.size(), 1u);
    const auto& r = notifies[0].request;
    EXPECT_EQ(r.app_name, "tech.tovra.softphone");
    EXPECT_EQ(r.summary, "Incoming call");
    EXPECT_EQ(r.body, "&lt;b&gt;Bob &amp; co&lt;/b&gt;");
    EXPECT_EQ(r.actions, (Strings{"answer", "Answer", "decline", "Decline", "default", ""}));
    EXPECT_EQ(r.urgency, std::optional<std::uint8_t>(2));
    EXPECT_EQ(r.desktop_entry, std::optional<std::string>("tech.tovra.softphone"));
    EXPECT_EQ(r.expire_timeout, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(notifier.open_ids(), std::vector<std::uint32_t>{1});
}

TEST_F(NotifierFixture, LabelsWithQuotesStayButtons) {
    EXPECT_TRUE(notifier.show_call_notification("c1", "t", "b", "Répondre", "Don't"));
    EXPECT_EQ(bus.notifies()[0].request.actions[3], "Don't");
}

TEST_F(NotifierFixture, BodyIsLeftAloneWithoutMarkupSupport) {
    bus.set_capabilities({"body", "actions"});
    EXPECT_TRUE(notifier.show_call_notification("c1", "t", "<b>", "A", "D"));
    EXPECT_EQ(bus.notifies()[0].request.body, "<b>");
}

TEST_F(NotifierFixture, FallsBackToAPlainNoticeAndSaysWhy) {
    struct Case {
        const char* name;
        Strings capabilities;
        std::optional<NotificationBusError> capabilities_error;
        std::optional<NotificationBusError> notify_error;
        Strings methods;
        Strings lines;
    };
    const std::vector<Case> cases = {
        {"no actions capability", {"body", "body-markup"}, {}, {},
         {"GetCapabilities", "Notify"},
         {"desktop: toast with actions failed (no actions capability); using a plain notification"}},
        {"Notify refused", {"actions"}, {}, NotificationBusError{"denied", false},
         {"GetCapabilities", "Notify", "Notify"},
         {"desktop: toast with actions failed (D-Bus error: denied); using a plain notification",
          "desktop: notification failed: denied"}},
        {"Notify never answered", {"actions"}, {}, NotificationBusError{"Timeout was reached", true},
         {"GetCapabilities", "Notify"},
         {"desktop: toast with actions failed (D-Bus error: Timeout was reached); using a plain notification",
          "desktop: notification failed: Timeout was reached"}},
        {"no server", {}, NotificationBusError{"The name is not activatable", false}, {},
         {"GetCapabilities"},
         {"desktop: toast with actions failed (D-Bus error: The name is not activatable); using a plain "
          "notification",
          "desktop: notification failed: The name is not activatable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationBus bus;
        Strings lines;
        DesktopNotifier notifier(bus, [&](const std::string& line) { lines.push_back(line); });
        bus.set_capabilities(c.capabilities);
        bus.fail_capabilities(c.capabilities_error);
        bus.fail_notify(c.notify_error);
        EXPECT_FALSE(notifier.show_call_notification("c1", "Incoming call", "Bob", "Answer", "Decline"));
        EXPECT_EQ(bus.methods(), c.methods);
        EXPECT_EQ(lines, c.lines);
        auto notifies = bus.notifies();
        if (!c.notify_error && !notifies.empty()) {
            EXPECT_TRUE(notifies.back().request.actions.empty());
            EXPECT_EQ(notifies.back().request.urgency, std::nullopt);
            EXPECT_EQ(notifies.back().request.summary, "Incoming call");
        }
    }
}

TEST_F(NotifierFixture, ActionsReachTheHandlerWithTheirCall) {
    ASSERT_TRUE(notifier.show_call_notification("call-a", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.show_call_notification("call-b", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.show_notice("Missed call", "Bob"));
    bus.invoke_action(2, "answer");
    bus.invoke_action(1, "decline");
    bus.invoke_action(1, "default");
    bus.invoke_action(1, "");
    bus.invoke_action(3, "default");           // a plain notice has no call
    bus.invoke_action(9, "answer");            // not ours
    bus.invoke_action(1, "answer", ":1.666");  // ours, but not from the server that posted it
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].action, "answer");
    EXPECT_EQ(actions[0].call_id, "call-b");
    EXPECT_EQ(actions[1].action, "decline");
    EXPECT_EQ(actions[1].call_id, "call-a");
    EXPECT_EQ(actions[2].action, "open");
    EXPECT_EQ(actions[3].action, "open");
}

TEST_F(NotifierFixture, ClosingForgetsWhatTheServerOrWeClosed) {
    ASSERT_TRUE(notifier.show_call_notification("c1", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.show_call_notification("c2", "t", "b", "A", "D"));
    ASSERT_TRUE(notifier.show_notice("n", "b"));
    bus.close_by_server(2);
    bus.close_by_server(1, 2, ":1.666");  // a spoofed close changes nothing
    EXPECT_EQ(notifier.open_ids(), (std::vector<std::uint32_t>{1, 3}));

    ASSERT_TRUE(notifier.close_posted());
    ASSERT_TRUE(notifier.show_notice("Missed call", "Bob"));  // posted after the clear: stays
    Strings closes;
    for (const auto& call : bus.calls())
        if (call.method == "CloseNotification") closes.push_back(std::to_string(call.id));
    EXPECT_EQ(closes, (Strings{"1", "3"}));
    EXPECT_EQ(notifier.open_ids(), std::vector<std::uint32_t>{4});
    bus.invoke_action(1, "answer");
    EXPECT_TRUE(actions.empty());
}

TEST_F(NotifierFixture, CloseReportsTheFirstFailureAndStopsOnATimeout) {
    ASSERT_TRUE(notifier.show_notice("a", "b"));
    ASSERT_TRUE(notifier.show_notice("a", "b"));
    bus.fail_close(NotificationBusError{"Timeout was reached", true});
    auto closed = notifier.close_posted();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Timeout was reached");
    auto methods = bus.methods();
    EXPECT_EQ(methods.back(), "CloseNotification");
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "CloseNotification"), 1);
    EXPECT_TRUE(notifier.open_ids().empty());
}

TEST_F(NotifierFixture, PlainNoticeEscapesAndReportsTheBusError) {
    ASSERT_TRUE(notifier.show_notice("Missed call", "<i>x</i>"));
    EXPECT_EQ(bus.notifies()[0].request.body, "&lt;i&gt;x&lt;/i&gt;");
    EXPECT_EQ(bus.notifies()[0].request.expire_timeout, -1);
    bus.fail_notify(NotificationBusError{"denied", false});
    auto failed = notifier.show_notice("a", "b");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "denied");
}

}  // namespace
}  // namespace vyn::desktop::platform
