// The call screens in the real window: the built page in the host under Xvfb, signed in to
// the fake service as alice, registered at kamailio, calling baresip and sipp and called
// by sipp. The page's test script presses the buttons a user would and prints what the
// screens show; the peers report what reached them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <string>

#include "tests/desktop_e2e/real_host.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/page_account/signed_in_page.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

// The main view's steps once it has loaded signed in: it walks through the calls.
constexpr const char* kCallScreenSteps = R"JS(
  const label = "main";
  const print = (text) => host.invoke("shell:test|print", { text: `${label} ${text}` });
  const q = (id) => document.querySelector(`[data-testid="${id}"]`);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (what, probe, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
      await sleep(100);
    }
  };
  const fill = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const press = async (id) => (await until(`${id} enabled`, () => { const b = q(id); return b && !b.disabled ? b : null; })).click();
  const phase = () => q("softphone-incall")?.getAttribute("data-phase");
  const received = async (callId) => {
    const stats = JSON.parse(await host.invoke("softphone_media_stats", { callId }));
    return Number(stats?.packets_received ?? stats?.packetsReceived ?? 0);
  };
  const dial = async (number) => {
    fill(await until("keypad", () => q("softphone-number")), number);
    await press("softphone-call");
    await until(`answer of ${number}`, () => q("softphone-timer"));
    await print(`answered ${number}`);
  };
  const screen = () => ["softphone-connection", "softphone-state-word", "softphone-quality", "softphone-timer"]
    .map((id) => `${id}=${q(id)?.getAttribute("data-conn") ?? q(id)?.getAttribute("aria-label") ?? q(id)?.textContent ?? "none"}`).join(" ");
  const ended = () => until("keypad after the call", () => q("softphone-keypad-tab"), 60000);

  const main = async () => {
    await print("signed-in page loaded");
    await until("registration", () => q("softphone-connection")?.getAttribute("data-conn") === "registered", 150000);
    await print("registered");

    await dial("2001");
    // The grade needs a round trip from baresip's RTCP reports, the first of which comes a
    // few seconds into the call.
    const grade = () => q("softphone-quality").getAttribute("aria-label");
    for (let i = 0; i < 200 && !/^Connection quality/.test(grade()); i++) await sleep(100);
    await print(`in call timer=${q("softphone-timer").textContent} ${grade()}`);
    await press("softphone-hold");
    await until("held", () => phase() === "held");
    await print("held");
    await sleep(1000);
    await press("softphone-hold");
    await until("resumed", () => phase() === "active");
    // Media flows again: baresip's packets keep arriving after the resume.
    const resumedId = q("softphone-incall").getAttribute("data-call-id");
    const before = await received(resumedId);
    let after = before;
    for (let i = 0; i < 100 && after < before + 25; i++) {
      await sleep(100);
      after = await received(resumedId);
    }
    await print(`resumed, ${after - before} packets since; ${q("softphone-state-word")?.textContent ?? "no state line"}`);
    await press("softphone-hangup");
    await ended();

    await dial("2002");
    await press("softphone-transfer");
    fill(await until("transfer target", () => q("softphone-transfer-target")), "2003");
    await press("softphone-transfer-confirm");
    const notice = await until("transfer notice", () =>
      [...document.querySelectorAll(".oui-toast-message")].map((n) => n.textContent).find((t) => /transferred/i.test(t ?? "")));
    await print(`notice ${notice}`);
    await ended();
    await print("ready for callers");

    await until("first incoming card", () => q("softphone-incoming"));
    await print(`card ${q("softphone-incoming-name").textContent}`);
    // The test answers from the toast window.
    await until("answered", () => q("softphone-timer"));
    const id = q("softphone-incall").getAttribute("data-call-id");
    let packets = 0;
    for (let i = 0; i < 100 && packets < 25; i++) {
      await sleep(100);
      packets = await received(id);
    }
    await print(`answered, packets ${packets}`);
    await ended();
    await print("first caller gone");

    await until("second incoming card", () => q("softphone-incoming"));
    await print("second card");
    // The test declines from the toast window.
    await until("second card closed", () => !q("softphone-incoming"));
    await print("second card closed");
  };

  main().catch((e) => print(`failed ${e && e.message ? e.message : e}; ${screen()}`));
)JS";

// A sipp far end registered at the proxy as `user`, then running `scenario`.
std::expected<Sipp, std::string> start_far_end(const Kamailio& proxy, const std::string& user,
                                               const std::string& scenario) {
    // One port serves both runs below: the first registers it as the contact, the second listens
    // on it. With different ports the proxy would send calls to a place where nobody answers.
    const auto port = free_port();
    if (!port) return std::unexpected(port.error());
    // run_sipp returns once the registration scenario is over, so the port is free again when the
    // second sipp takes it.
    auto registered = run_sipp(SippRun{
        .scenario_file = source_file("tests/harness/register.xml"),
        .target = "127.0.0.1:" + std::to_string(proxy.sip_port()),
        .local_port = *port,
        .keys = {{"user", user}, {"contact", fmt::format("sip:{}@127.0.0.1:{}", user, *port)}},
        .extra_args = {"-au", user, "-ap", user + "-secret"},
    });
    // Two kinds of failure: sipp could not be run at all, or it ran and the registration did not
    // go through.
    if (!registered) return std::unexpected(registered.error());
    if (!registered->ok()) return std::unexpected("registering " + user + ": " + registered->summary());
    // Returns while the scenario is still waiting for its call. The 240 s have to cover the host's
    // start and the whole first call, because this user is dialled second. With -rtp_echo sipp
    // sends received media back.
    return Sipp::start(SippRun{
        .scenario_file = source_file("tests/integration/sipp/calls/" + scenario),
        .timeout = 240s,
        .local_port = *port,
        .keys = {{"user", user}},
        .extra_args = {"-rtp_echo"},
    });
}

// Calls alice through the proxy and needs no registration of its own. The 60 s are enough because
// a caller is started only when the page is ready for it.
std::expected<Sipp, std::string> start_caller(const Kamailio& proxy, const std::string& scenario) {
    return Sipp::start(SippRun{
        .scenario_file = source_file("tests/integration/sipp/calls/" + scenario),
        .target = "127.0.0.1:" + std::to_string(proxy.sip_port()),
        .timeout = 60s,
        .keys = {{"callee", "alice"}},
        .extra_args = {"-rtp_echo"},
    });
}

// Adds nothing to the base; it only gives these tests a suite name of their own.
class CallScreensEndToEnd : public CallInPrivateNetwork {};

TEST_F(CallScreensEndToEnd, DialHoldTransferAnswerAndDeclineFromTheWindows) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    // 2003, the target of the transfer, has no account here: the test checks the request that
    // reaches the transferee, not a call to 2003.
    auto kamailio = Kamailio::start({.users = {{"alice", "alice-secret"}, {"2001", "2001-secret"}, {"2002", "2002-secret"}},
                                     .tls = false,
                                     .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto pulse = start_null_sink_pulse();
    ASSERT_TRUE(pulse) << pulse.error();
    // Both far ends are registered before the host starts, since the page dials them without
    // asking whether they are there.
    auto far_end = start_registered_baresip(*kamailio, "2001");
    ASSERT_TRUE(far_end) << far_end.error();
    auto transferee = start_far_end(*kamailio, "2002", "uas_blind_transferee.xml");
    ASSERT_TRUE(transferee) << transferee.error();

    auto service = start_signed_in_service(*kamailio);
    ASSERT_TRUE(service) << service.error();
    auto host = spawn_call_host(*session, signed_in_page_script(kCallScreenSteps, service->record), *pulse);
    ASSERT_TRUE(host) << host.error();
    // The texts passed in start with "main", the label the page's print puts before each line. A
    // miss carries the end of the host's log into the failure message.
    const auto shows = [&](std::string_view text, std::chrono::seconds limit = 60s) {
        auto seen = host->wait_for_log(fmt::format("test-print: {}", text), limit);
        return seen ? ::testing::AssertionSuccess()
                    : ::testing::AssertionFailure() << "no \"" << text << "\"\n" << host->log_tail(80);
    };
    // Longer than the 150 s the page gives its own registration, so a page that gives up has time
    // to print why before this wait ends.
    ASSERT_TRUE(shows("main registered", 240s));

    // A number typed on the keypad reaches baresip, which answers; hold and resume go to it
    // as re-INVITEs through the proxy.
    ASSERT_TRUE(shows("main in call timer="));
    // The page looks for a grade for about 20 s and then prints whatever label it has, so the line
    // above can arrive without one; it is this pattern that fails then.
    EXPECT_TRUE(std::regex_search(host->log(), std::regex(R"(main in call timer=\d\d:\d\d Connection quality (Excellent|Good|Fair|Poor|Bad)\b)")))
        << host->log_tail();
    ASSERT_TRUE(far_end->wait_event("CALL_ESTABLISHED", 30s));
    ASSERT_TRUE(shows("main held"));
    ASSERT_TRUE(shows("main resumed, "));
    {
        // The matches in m point into log, so the copy must be named and stay alive beside them.
        std::smatch m;
        const auto log = host->log();
        ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(main resumed, (\d+) packets since; ([^\n]*))")));
        // The page stops counting at 25 new packets or after 100 rounds and prints the difference
        // either way, so the limit is enforced here: from 300 to 325 passes, from 300 to 310 does
        // not.
        EXPECT_GE(std::stoi(m[1]), 25) << "baresip's media did not come back after the resume";
        EXPECT_EQ(m[2].str().find("No audio"), std::string::npos) << m[2];
    }
    // Counts in the proxy's log, which shows what really went over the wire. Only requests for
    // 2001 match, so the calls to and from the others do not add to the number.
    const auto invites = [&] {
        const auto log = kamailio->process().log();
        std::size_t n = 0;
        for (auto at = log.find("request INVITE sip:2001"); at != std::string::npos; at = log.find("request INVITE sip:2001", at + 1)) ++n;
        return n;
    };
    // One INVITE sets up the call, one holds it and one resumes it. A missing one means a button
    // changed only the screen; an extra one means an unexpected further offer or a second attempt.
    EXPECT_EQ(invites(), 3u) << kamailio->process().log_tail();
    EXPECT_TRUE(far_end->wait_event("CALL_CLOSED", 30s));

    // The second call goes to the transferee and is transferred blind from the sheet.
    ASSERT_TRUE(shows("main notice Transferred"));
    // Blocks until the transferee's scenario has ended; its result and messages are complete only
    // then.
    auto transferred = transferee->wait();
    ASSERT_TRUE(transferred) << transferred.error();
    EXPECT_TRUE(transferred->ok()) << transferred->summary() << transferred->messages;
    // Shows that the number typed in the sheet went out as the target, which the notice on the
    // screen alone would not prove.
    EXPECT_NE(transferred->messages.find("Refer-To: <sip:2003@"), std::string::npos) << transferred->messages;

    // The toast window is the second visible window of the app.
    const auto toast_window = [&]() -> std::string {
        // The KILL after 10 s keeps a hanging xdotool from blocking the polling loop that calls
        // this. A failed search gives an empty string, which the loop takes as "not there yet".
        auto ids = session->run_tool({"timeout", "-s", "KILL", "10", "xdotool", "search", "--onlyvisible", "--name", "^VYN Softphone$"});
        if (!ids) return {};
        std::vector<std::string> found;
        std::istringstream lines(*ids);
        for (std::string line; std::getline(lines, line);) if (!line.empty()) found.push_back(line);
        // The main window has the same name, so a single hit is that window and not the toast; it
        // too gives an empty string and the search goes on.
        return found.size() >= 2 ? found.back() : std::string{};
    };
    const auto height_of = [&](const std::string& id) {
        // Gives 0 when xwininfo fails or prints no height, which press_in_toast treats like a
        // window whose card is not drawn yet.
        auto info = session->run_tool({"timeout", "-s", "KILL", "10", "xwininfo", "-id", id});
        std::smatch m;
        return info && std::regex_search(*info, m, std::regex(R"(Height: (\d+))")) ? std::stoi(m[1]) : 0;
    };
    // The host opens the toast window 192 px tall; its page sizes it to the card once it
    // has drawn one (taller than that), and only then does a key there act on the call.
    const auto press_in_toast = [&](const char* key) -> ::testing::AssertionResult {
        std::string id;
        int height = 0;
        // Up to 300 rounds with 100 ms between them, so at least 30 s. The id is kept once found
        // and only the height is asked again: at 192 the loop goes on, at 260 it would stop and
        // the key is sent.
        for (int i = 0; i < 300 && height <= 192; ++i) {
            if (id.empty()) id = toast_window();
            if (!id.empty()) height = height_of(id);
            if (height <= 192) std::this_thread::sleep_for(100ms);
        }
        // The two messages tell apart a window that never opened and one that opened but whose
        // page never sized it.
        if (id.empty()) return ::testing::AssertionFailure() << "no toast window";
        if (height <= 192) return ::testing::AssertionFailure() << "no card drawn in the toast window: " << height << " px";
        // Focus and key go in one xdotool run: --sync waits until the window has the focus, and
        // the key, which names no window, then goes to it.
        auto pressed = session->run_tool({"timeout", "-s", "KILL", "10", "xdotool", "windowfocus", "--sync", id, "key", key});
        if (!pressed) return ::testing::AssertionFailure() << pressed.error();
        return ::testing::AssertionSuccess();
    };

    // A caller shows on the main window's card and in the toast window, and is answered
    // there (Answer has the focus); the caller gets the 200 and our media.
    ASSERT_TRUE(shows("main ready for callers"));
    // Started only after the page has left the transferred call and is back at the keypad; a call
    // coming in earlier would meet the wrong screen.
    auto caller = start_caller(*kamailio, "uac_hangs_up.xml");
    ASSERT_TRUE(caller) << caller.error();
    ASSERT_TRUE(shows("main card Bob"));
    // The page's script only waits for the timer and presses nothing, so the call can be answered
    // only by this key.
    ASSERT_TRUE(press_in_toast("Return"));
    ASSERT_TRUE(shows("main answered, packets"));
    // The caller's scenario has to run to its end before its result can be read.
    auto answered = caller->wait();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE(answered->ok()) << answered->summary() << answered->messages;
    // Matches counts of one digit and those from 10 to 19, so 7 or 14 fails and 25, where the page
    // normally stops counting, passes. The \b keeps a longer number such as 125 from matching by
    // its first digits.
    EXPECT_FALSE(std::regex_search(host->log(), std::regex(R"(main answered, packets \d\b|packets 1\d\b)")))
        << "too few packets from the caller: " << host->log_tail();
    // The page must be back at the keypad before the next call, or its wait for a second card
    // could be met by the first.
    ASSERT_TRUE(shows("main first caller gone"));

    // The next caller is declined from the toast window (Escape) and hears 603.
    auto declined_caller = start_caller(*kamailio, "uac_declined.xml");
    ASSERT_TRUE(declined_caller) << declined_caller.error();
    ASSERT_TRUE(shows("main second card"));
    ASSERT_TRUE(press_in_toast("Escape"));
    // The result is good only if the scenario got the replies it expects, so this checks the
    // refusal as the caller sees it.
    auto declined = declined_caller->wait();
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_TRUE(declined->ok()) << declined->summary() << declined->messages;
    // EXPECT and not ASSERT, so that the check below still runs and shows the page's own account
    // of a failure.
    EXPECT_TRUE(shows("main second card closed"));
    // A wait that runs out in the page's script ends it with a "failed" line that also tells what
    // the screen showed at that moment.
    EXPECT_EQ(host->log().find("test-print: main failed"), std::string::npos) << host->log_tail();
    host->stop();
}

}  // namespace
}  // namespace vyn::test
