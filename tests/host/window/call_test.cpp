// The real host executable announcing a call that rings and is given up, through
// kamailio, on a private desktop with a recording notification server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/build_tree.hpp"
#include "tests/support/dbus/notification_server.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

// Configures and registers alice from the page, then prints every call event, the call
// list while the call rings, and the answers of an idle call list and an unknown name.
constexpr const char* kCallScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  for (const name of ["softphone://incoming-call", "softphone://missed-call"]) {
    host.listen(name, (payload) => print(`${name.slice(12)} ${JSON.stringify(payload)}`));
  }
  host.listen("softphone://incoming-call", async () => {
    try { await print(`ringing-list ${await host.invoke("softphone_call_control", {})}`); }
    catch (e) { await print(`ringing-list failed ${e}`); }
  });
  try {
    await host.invoke("softphone_configure", { provisionJson: PROVISION });
    await host.invoke("softphone_register", {});
    await print(`idle-list ${JSON.stringify(await host.invoke("softphone_call_control", {}))}`);
    try { await host.invoke("softphone_no_such_command", {}); }
    catch (e) { await print(`unknown ${e}`); }
    await print("registered");
  } catch (e) { await print(`failed ${e}`); }
})();
)JS";

// The real host on the session's desktop, running `script` (alice's page script) in its
// main window.
std::expected<PeerProcess, std::string> spawn_host_with_alice_script(const DesktopSession& session,
                                                                     const Kamailio& kamailio, std::string script) {
    const auto script_file = session.root() / "page-script.js";
    if (auto written = write_alice_page_script(script_file, std::move(script), kamailio); !written)
        return std::unexpected(written.error());
    return PeerProcess::spawn({.name = "vyn-softphone",
                               .argv = {build_tree_file(VYN_SOFTPHONE_BINARY).string(),
                                        "--test-script=" + script_file.string()},
                               .work_dir = session.root(),
                               .log_file = session.root() / "host.log",
                               .env = session.env()});
}

TEST(HostCallTest, IncomingCallIsAnnouncedAndReportedMissedWhenTheCallerGivesUp) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto notifications = NotificationServer::start(session->bus_address(), {});
    ASSERT_TRUE(notifications) << notifications.error();
    auto kamailio = start_alice_proxy();
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto host = spawn_host_with_alice_script(*session, *kamailio, kCallScript);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("test-print: registered", 60s)) << host->log_tail();
    // The page gets the command layer's own replies and texts.
    EXPECT_NE(host->log().find(R"(test-print: idle-list "[]")"), std::string::npos) << host->log_tail();
    EXPECT_NE(host->log().find("test-print: unknown Command softphone_no_such_command not found"), std::string::npos)
        << host->log_tail();

    auto caller = Sipp::start(sam_rings(*kamailio, "alice", 3s, 30s));
    ASSERT_TRUE(caller) << caller.error();
    ASSERT_TRUE(host->wait_for_log("test-print: missed-call", 30s)) << host->log_tail();
    auto result = caller->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();

    const auto log = host->log();
    std::smatch incoming;
    ASSERT_TRUE(std::regex_search(log, incoming,
                                  std::regex(R"re(test-print: incoming-call \{"callId":"([^"]+)","party":"sam"\})re")))
        << log;
    const std::string call_id = incoming[1].str();
    EXPECT_NE(log.find(fmt::format(R"(test-print: missed-call {{"callId":"{}","party":"sam"}})", call_id)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("desktop: incoming call {} announced, notification actions=true", call_id)),
              std::string::npos)
        << log;
    // One announcement and one missed-call report, however many cycles saw the call.
    const auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("test-print: incoming-call"), 1u) << log;
    EXPECT_EQ(count("test-print: missed-call"), 1u) << log;
    ASSERT_TRUE(host->wait_for_log("test-print: ringing-list", 10s)) << host->log_tail();
    // The list is the engine's pretty-printed snapshot, up to its closing bracket.
    const auto after_calls = host->log();
    const auto listed_at = after_calls.find("test-print: ringing-list [");
    ASSERT_NE(listed_at, std::string::npos) << after_calls;
    const std::string listed = after_calls.substr(listed_at, after_calls.find("\n]", listed_at) - listed_at);
    EXPECT_NE(listed.find(fmt::format(R"("callId": "{}")", call_id)), std::string::npos) << listed;

    ASSERT_TRUE(notifications->get()->wait_for_notifications(2, 10s));
    const auto posted = notifications->get()->notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].summary, "Incoming call");
    EXPECT_EQ(posted[0].body, "sam");
    EXPECT_EQ(posted[0].app_name, "tech.tovra.softphone");
    EXPECT_EQ(posted[1].summary, "Missed call");
    EXPECT_EQ(posted[1].body, "sam");
    EXPECT_EQ(notifications->get()->closed_ids(), std::vector<std::uint32_t>{posted[0].id});
    host->stop();
}

// Registers alice, runs the inbound cycle at the page's own rate (a tick every 400 ms,
// whenever the last one was answered) until cycles are answered without a message to the
// host, reads the registration status until that too is answered without one, then runs
// the cycle until a ringing call shows in it.
constexpr const char* kSettledCycleScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  const channel = window.webkit.messageHandlers.vyn;
  const send = channel.postMessage.bind(channel);
  let sent = 0;
  let statusSent = 0;
  channel.postMessage = (body) => {
    if (body.batch) sent += 1;
    if (body.name === "softphone_registration_status") statusSent += 1;
    return send(body);
  };
  const cycle = () => Promise.all(host.invokeAll([
    { name: "softphone_poll_inbound", args: { timeoutMs: 200 } },
    { name: "softphone_incoming_ids" },
    { name: "softphone_call_control" },
  ]));
  const ticks = (limit, body) => new Promise((done) => {
    let count = 0;
    const tick = async () => {
      const timer = setTimeout(tick, 400);
      if (++count >= limit || (await body())) { clearTimeout(timer); done(count < limit); }
    };
    setTimeout(tick, 400);
  });
  try {
    await host.invoke("softphone_configure", { provisionJson: PROVISION });
    await host.invoke("softphone_register", {});
    let answeredHere = 0;
    await ticks(150, async () => {
      const before = sent;
      const [, ids] = await cycle();
      if (sent === before && ids === "[]") answeredHere += 1;
      return answeredHere >= 5;
    });
    await print(`settled ${answeredHere} after ${sent} cycles sent`);
    let statusHere = 0;
    let lastStatus = null;
    await ticks(150, async () => {
      const before = statusSent;
      lastStatus = await host.invoke("softphone_registration_status");
      if (statusSent === before && lastStatus.state === "registered" && lastStatus.secsUntilRefresh > 0) statusHere += 1;
      return statusHere >= 5;
    });
    await print(`status held ${statusHere} after ${statusSent} sent: ${JSON.stringify(lastStatus)}`);
    let ringing = null;
    await ticks(150, async () => {
      const [, ids] = await cycle();
      if (ids !== "[]") ringing = ids;
      return ringing !== null;
    });
    await print(ringing ? `ringing ${ringing}` : "no call seen");
    // The caller gives up: the ended call stays in the list, and the cycle settles again.
    let again = 0;
    let ended = false;
    await ticks(150, async () => {
      const before = sent;
      const [, ids, calls] = await cycle();
      if (String(calls).includes('"state": "ended"') || String(calls).includes('"state":"ended"')) ended = true;
      if (ended && sent === before && ids === "[]") again += 1;
      return again >= 5;
    });
    await print(`settled again ${again} after the call`);
  } catch (e) { await print(`failed ${e}`); }
})();
)JS";

// At rest the page answers its inbound cycle and its status reads itself; a call that
// comes in still reaches it, and once the caller gives up the page answers its cycle
// itself again.
TEST(HostCallTest, AnIdlePageAnswersItsCycleItselfAndStillSeesACallComeIn) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto kamailio = start_alice_proxy();
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto host = spawn_host_with_alice_script(*session, *kamailio, kSettledCycleScript);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("test-print: settled 5 ", 90s)) << host->log_tail();
    ASSERT_TRUE(host->wait_for_log("test-print: status held 5 ", 30s)) << host->log_tail();

    auto caller = Sipp::start(sam_rings(*kamailio, "alice", 3s, 30s));
    ASSERT_TRUE(caller) << caller.error();
    ASSERT_TRUE(host->wait_for_log("test-print: ringing [\"", 10s)) << host->log_tail();
    auto result = caller->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(host->wait_for_log("test-print: settled again 5 ", 60s)) << host->log_tail();
    host->stop();
}

}  // namespace
}  // namespace vyn::test
