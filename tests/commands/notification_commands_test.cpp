// The two incoming-call notification commands through the dispatcher, over the
// notifier start-up registers, on an in-process notification server.

#include <gtest/gtest.h>

#include "desktop/commands/production_wiring.hpp"
#include "desktop/platform/notifications/desktop_notifier.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;

// The notifier refers to the bus, so the bus outlives the harness that holds it.
struct NotificationCommands : ::testing::Test {
    platform::FakeNotificationBus bus;
    CommandHarness harness{production_wiring()};

    void SetUp() override {
        harness.app->notifier = std::make_shared<platform::DesktopNotifier>(bus, [](const std::string&) {});
    }
};

Json toast_args(std::string call_id) {
    return {{"callId", std::move(call_id)}, {"title", "Incoming call"}, {"body", "sam is calling"},
            {"answerLabel", "Answer"}, {"declineLabel", "Decline"}};
}

// True only when the toast went out with its buttons; a server without actions, or one
// that refuses the toast, gets the plain notice and the answer false.
TEST(NotificationCommandsToast, AnswersWhetherItsButtonsWentOut) {
    struct Row {
        std::string what;
        std::vector<std::string> capabilities;
        bool refuse_notify;
        bool answer;
        std::size_t notifies;   // the toast and/or the plain notice
        std::size_t actions;    // action keys and labels of the last Notify
    };
    const std::vector<Row> rows = {
        {"actions offered", {"body", "actions"}, false, true, 1, 6},
        {"no actions capability", {"body"}, false, false, 1, 0},
        {"toast refused", {"body", "actions"}, true, false, 2, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform::FakeNotificationBus server;
        CommandHarness harness(production_wiring());
        harness.app->notifier = std::make_shared<platform::DesktopNotifier>(server, [](const std::string&) {});
        server.set_capabilities(row.capabilities);
        if (row.refuse_notify) server.fail_notify(platform::NotificationBusError{"refused", false});
        EXPECT_EQ(value_of(harness.call("desktop_notify_incoming_call", toast_args("c1"))),
                  (nlohmann::ordered_json{{"actions", row.answer}}));
        const auto notifies = server.notifies();
        ASSERT_EQ(notifies.size(), row.notifies);
        EXPECT_EQ(notifies.back().request.summary, "Incoming call");
        EXPECT_EQ(notifies.back().request.body, "sam is calling");
        EXPECT_EQ(notifies.back().request.actions.size(), row.actions);
    }
}

// The reply is the notice record as JSON text; the desktop notice names the caller by
// the display name when it holds more than blanks, else by the remote text.
TEST_F(NotificationCommands, NotifyIncomingShowsTheCallerAndAnswersTheNotice) {
    struct Row {
        std::string what;
        Json args;
        std::string shown_body;
        std::string reply_body;
    };
    const std::vector<Row> rows = {
        {"display name", {{"callId", "c1"}, {"remote", "sip:sam@lab"}, {"displayName", "Sam"}}, "Sam", "Sam is calling"},
        {"blank display name", {{"callId", "c2"}, {"remote", "sip:sam@lab"}, {"displayName", "   "}}, "sip:sam@lab",
         "sip:sam@lab is calling"},
        {"null display name", {{"callId", "c3"}, {"remote", "sip:sam@lab"}, {"displayName", nullptr}}, "sip:sam@lab",
         "sip:sam@lab is calling"},
        {"no display name", {{"callId", "c4"}, {"remote", "1001"}}, "1001", "1001 is calling"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = bus.notifies().size();
        const auto reply = value_of(harness.call("softphone_desktop_notify_incoming", row.args));
        ASSERT_TRUE(reply.is_string());
        EXPECT_EQ(Json::parse(reply.get<std::string>()),
                  (Json{{"title", "Incoming call"}, {"body", row.reply_body}, {"callId", row.args["callId"]},
                        {"kind", "incoming_call"}, {"focusWindow", false}}));
        const auto notifies = bus.notifies();
        ASSERT_EQ(notifies.size(), before + 1);
        EXPECT_EQ(notifies.back().request.summary, "Incoming call");
        EXPECT_EQ(notifies.back().request.body, row.shown_body);
        EXPECT_TRUE(notifies.back().request.actions.empty());
    }
}

// A notice the server refuses is reported on standard error only; the reply stays.
TEST_F(NotificationCommands, AFailedNoticeIsOneStandardErrorLine) {
    bus.fail_notify(platform::NotificationBusError{"server gone", false});
    ::testing::internal::CaptureStderr();
    const auto reply = value_of(harness.call("softphone_desktop_notify_incoming", Json{{"callId", "c1"}, {"remote", "1001"}}));
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.is_string());
    EXPECT_EQ(Json::parse(reply.get<std::string>())["body"], "1001 is calling");
    EXPECT_EQ(err, "softphone_desktop_notify_incoming: notification show failed: server gone\n");
}

TEST(NotificationCommandsWithoutNotifier, NameTheMissingState) {
    CommandHarness harness(production_wiring());
    EXPECT_EQ(error_of(harness.call("desktop_notify_incoming_call", toast_args("c1"))),
              state_not_managed_text("desktop_notify_incoming_call", "notifier"));
    EXPECT_EQ(error_of(harness.call("softphone_desktop_notify_incoming", Json{{"callId", "c1"}, {"remote", "1001"}})),
              state_not_managed_text("softphone_desktop_notify_incoming", "notifier"));
}

}  // namespace
}  // namespace vyn::desktop::commands::test
