// The call card in the real window: a call to baresip takes the main window to its
// 380x412 card size; the test finds End on the screen by its colour, clicks it there
// with the pointer, and keeps the picture of the card.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/desktop_e2e/real_host.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/page_account/signed_in_page.hpp"
#include "tests/support/window_capture/window_capture.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

// The page dials and waits; only the pointer, through the X server, ends the call.
constexpr const char* kSteps = R"JS(
  const print = (text) => host.invoke("shell:test|print", { text: `card ${text}` });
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
  const main = async () => {
    await until("registration", () => q("softphone-connection")?.getAttribute("data-conn") === "registered", 150000);
    // A first start shows the quick-start sheet over the keypad; the user closes it.
    const quick = await until("the quick-start sheet", () => q("quick-start-sheet"), 5000).catch(() => null);
    if (quick) {
      quick.querySelector("[data-sheet-close]")?.click();
      await until("the quick-start sheet closed", () => !q("quick-start-sheet"));
    }
    const field = await until("keypad", () => q("softphone-number"));
    field.value = "2001";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    (await until("call button", () => { const b = q("softphone-call"); return b && !b.disabled ? b : null; })).click();
    await until("answer", () => q("softphone-timer"));
    await until("card surface", () => q("softphone-shell")?.getAttribute("data-surface") === "card");
    // The host resizes the window after the page asked for the card: wait for the new size.
    await until("the card's window size", () => window.innerHeight < 500, 10000).catch(() => null);
    // The colour End is painted in, for the test to look for on the screen.
    const end = getComputedStyle(q("softphone-hangup")).backgroundColor;
    await print(`shown ${window.innerWidth}x${window.innerHeight} end ${end}`);
    await until("the keypad after the call", () => q("softphone-keypad-tab"), 60000);
    await print("ended");
  };
  main().catch((e) => print(`failed ${e && e.message ? e.message : e}`));
)JS";

// Adds nothing to the base; it only gives these tests a suite name of their own.
class CallCardEndToEnd : public CallInPrivateNetwork {};

TEST_F(CallCardEndToEnd, EndIsClickedWhereTheCardShowsIt) {
    // The order matters: the proxy must be up before baresip registers at it, and the host comes
    // last because it needs the session, the sound server and the service's record. Locals are
    // destroyed in reverse, so the host goes before what it depends on.
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto kamailio = Kamailio::start({.users = {{"alice", "alice-secret"}, {"2001", "2001-secret"}}, .tls = false, .proxy = true});
    ASSERT_TRUE(kamailio) << kamailio.error();
    auto pulse = start_null_sink_pulse();
    ASSERT_TRUE(pulse) << pulse.error();
    // Started before the host, because the page dials 2001 as soon as its own registration and
    // keypad are ready.
    auto far_end = start_registered_baresip(*kamailio, "2001");
    ASSERT_TRUE(far_end) << far_end.error();
    auto service = start_signed_in_service(*kamailio);
    ASSERT_TRUE(service) << service.error();
    auto host = spawn_call_host(*session, signed_in_page_script(kSteps, service->record), *pulse);
    ASSERT_TRUE(host) << host.error();
    // The page's print puts "card " before each text, which is why it is part of the pattern here.
    // A miss carries the end of the host's log into the failure message.
    const auto shows = [&](std::string_view text, std::chrono::seconds limit = 60s) {
        auto seen = host->wait_for_log(fmt::format("test-print: card {}", text), limit);
        return seen ? ::testing::AssertionSuccess()
                    : ::testing::AssertionFailure() << "no \"" << text << "\"\n" << host->log_tail(80);
    };
    // Longer than the 150 s the page allows itself for registering. From this print on the page
    // waits 60 s for the keypad to return, so the checks, the search and the click below must fit
    // in that time.
    ASSERT_TRUE(shows("shown ", 240s));
    std::smatch m;
    // The matches in m point into this string, so it has to be a named copy that lives as long as
    // they are read.
    const auto log = host->log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(card shown (\d+)x(\d+) end rgb\((\d+), (\d+), (\d+)\))"))) << host->log_tail();
    EXPECT_EQ(m[1].str() + "x" + m[2].str(), "380x412");
    // Packs the three channels into one 0xRRGGBB number: rgb(220, 38, 38) would give 0xDC2626. The
    // shifts bind tighter than the |, so no brackets are needed.
    const std::uint32_t end_colour = std::stoul(m[3]) << 16 | std::stoul(m[4]) << 8 | std::stoul(m[5]);
    ASSERT_TRUE(far_end->wait_event("CALL_ESTABLISHED", 30s));

    // The main window is the visible one with the product's name.
    auto ids = session->run_tool({"timeout", "-s", "KILL", "10", "xdotool", "search", "--onlyvisible", "--name", "^VYN Softphone$"});
    ASSERT_TRUE(ids && !ids->empty()) << (ids ? *ids : ids.error());
    // xdotool prints one id per line; the first is taken. Without a newline find gives npos and
    // substr keeps the whole text.
    const auto window = ids->substr(0, ids->find('\n'));
    const auto geometry = session->run_tool({"xdotool", "getwindowgeometry", window});
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->find("Geometry: 380x412"), std::string::npos) << *geometry;

    // End, found on the screen: the box of its colour, which nothing else on the card uses.
    std::optional<PixelBox> end;
    WindowCapture picture;
    // The page may report its size before the screen shows the finished card, so up to 50 pictures
    // are taken with 200 ms between them. More than 500 matching pixels are asked for, so that a
    // few stray ones do not pass for the button.
    for (int i = 0; i < 50 && !(end && end->count > 500); ++i) {
        auto captured = capture_window(session->display(), window);
        ASSERT_TRUE(captured) << captured.error();
        picture = std::move(*captured);
        end = find_colour(picture, end_colour, 6);
        if (!(end && end->count > 500)) std::this_thread::sleep_for(200ms);
    }
    // Written before the check on End, so a run that never finds the button still leaves its last
    // picture to look at.
    auto kept = write_ppm(picture, build_tree_file(VYN_TEST_ARTEFACTS) / "call-card-380x412.ppm");
    EXPECT_TRUE(kept) << kept.error();
    ASSERT_TRUE(end && end->count > 500) << "End is not on the screen";
    EXPECT_EQ(picture.width, 380);
    EXPECT_EQ(picture.height, 412);
    // In a picture 412 high, bottom may be 407 at most.
    EXPECT_LT(end->bottom, picture.height - 4) << "End touches the window's lower edge";
    EXPECT_GE(end->right - end->left, 44);

    // With --window the pointer position counts from the window's own corner, as the box does,
    // since the picture was taken of that same window.
    auto clicked = session->run_tool({"xdotool", "mousemove", "--window", window, std::to_string(end->centre_x()),
                                      std::to_string(end->centre_y()), "click", "1"});
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(shows("ended", 30s)) << "the click on End did not end the call";
    // The page going back to the keypad shows only our side; this shows that the far end was told
    // as well.
    EXPECT_TRUE(far_end->wait_event("CALL_CLOSED", 30s));
    EXPECT_EQ(host->log().find("test-print: card failed"), std::string::npos) << host->log_tail();
    host->stop();
}

}  // namespace
}  // namespace vyn::test
