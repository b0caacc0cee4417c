// A click on the call notification of a ringing call, in the real host: the host starts
// hidden as at login, before the panel (its tray watcher comes 5 s late), alice registers
// through kamailio from the page, sipp rings her, and the test's notification server
// sends the click.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/build_tree.hpp"
#include "tests/support/dbus/notification_server.hpp"
#include "tests/support/dbus/status_notifier_watcher.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kListeners = R"JS(
  host.listen("softphone://incoming-call", (p) => print(`incoming-call ${JSON.stringify(p)}`));
  host.listen("softphone://notification-action", (p) => print(`notification-action ${JSON.stringify(p)}`));
)JS";

TEST(NotificationActionsEndToEnd, ALateTrayKeepsTheLoginStartHiddenAndAClickOnTheRingingCallsNotificationShowsMain) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto notifications = NotificationServer::start(session->bus_address(), {});
    ASSERT_TRUE(notifications) << notifications.error();
    auto kamailio = start_alice_proxy();
    ASSERT_TRUE(kamailio) << kamailio.error();
    const auto script_file = session->root() / "script.js";
    const auto written = write_alice_page_script(script_file, alice_page_script(kListeners), *kamailio);
    ASSERT_TRUE(written) << written.error();

    auto env = session->env();
    env.emplace_back("VYN_TEST_SCRIPT", script_file.string());
    auto host = PeerProcess::spawn({.name = "vyn-softphone",
                                    .argv = {build_tree_file(VYN_SOFTPHONE_BINARY).string(), "--minimized"},
                                    .work_dir = session->root(),
                                    .log_file = session->root() / "host.log",
                                    .env = std::move(env)});
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("desktop: tray unavailable: no StatusNotifierWatcher", 90s)) << host->log_tail();
    std::this_thread::sleep_for(5s);
    auto watcher = StatusNotifierWatcher::start(session->bus_address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    const auto app_log = [&] {
        std::ifstream in(session->root() / "state" / "tech.tovra.softphone" / "logs" / "app.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(host->wait_until(
        [&] {
            return app_log().find("INFO tray ready after retry (taskbar was not up at login)") != std::string::npos;
        },
        30s, "the tray after a retry"))
        << app_log();
    EXPECT_EQ((*watcher)->items().size(), 1u);
    ASSERT_TRUE(host->wait_for_log("test-print: registered", 90s)) << host->log_tail();
    const auto main_viewable = [&] {
        const auto info = session->run_tool({"xwininfo", "-name", "VYN Softphone"});
        return info && info->find("IsViewable") != std::string::npos;
    };
    ASSERT_FALSE(main_viewable());

    // Rings for longer than the test runs.
    auto caller = Sipp::start(sam_rings(*kamailio, "alice", 120s, 180s));
    ASSERT_TRUE(caller) << caller.error();
    ASSERT_TRUE(host->wait_for_log("test-print: incoming-call", 60s)) << host->log_tail();
    std::smatch incoming;
    const auto log = host->log();
    ASSERT_TRUE(std::regex_search(log, incoming, std::regex(R"re(test-print: incoming-call \{"callId":"([^"]+)")re")));
    const std::string call_id = incoming[1].str();
    ASSERT_TRUE(notifications->get()->wait_for_notifications(1, 30s));
    // The host takes clicks only for ids it has been given: click once Notify's answer is in.
    ASSERT_TRUE(host->wait_for_log(
        fmt::format("desktop: incoming call {} announced, notification actions=true", call_id), 30s))
        << host->log_tail();
    const auto posted = notifications->get()->notifications();
    ASSERT_EQ(posted[0].summary, "Incoming call");

    notifications->get()->emit_action_invoked(posted[0].id, "answer");
    ASSERT_TRUE(host->wait_for_log(
        fmt::format(R"(test-print: notification-action {{"action":"answer","callId":"{}"}})", call_id), 30s))
        << host->log_tail();
    EXPECT_TRUE(main_viewable());

    // The body of the notification (its "default" action) opens the app.
    notifications->get()->emit_action_invoked(posted[0].id, "default");
    EXPECT_TRUE(host->wait_for_log(
        fmt::format(R"(test-print: notification-action {{"action":"open","callId":"{}"}})", call_id), 30s))
        << host->log_tail();
    caller->process().stop();
    host->stop();
}

}  // namespace
}  // namespace vyn::test
