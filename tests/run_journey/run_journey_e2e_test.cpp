// What a new user does first, with the stack scripts/run starts (its kamailio, its baresip
// tone line and the fake service with the run fixture, on 127.0.0.1 at their fixed ports),
// in the real window under Xvfb: sign in with the account scripts/run prints, call the tone
// line by its number, hear it, hold, resume, press a digit, end the call with the End
// button clicked where it shows, see one row in Recents, call the line again from the
// directory. A second scripts/run is refused, and Ctrl-C leaves nothing behind.
//
// The machine is a private network namespace shaped like a real one: loopback holds the
// stack, and a second interface holds the default route (192.0.2.2), so an address found
// for "the outside" is not the one the stack is reached at.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/owned_fd.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/private_network.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/wav_file.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs in the main window. It reads the page and clicks what a user would, except what
// the test does through the X server: typing, Enter, and the End button. F9 from the test
// lets it go on where it waits.
constexpr const char* kDriver = R"JS(
(() => {
  if (location.protocol !== "vyn-app:" || !window.__VYN_HOST__ || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text: `journey ${text}` }).catch(() => undefined);
  DRIVER_HELPERS
  let company = null;
  new MutationObserver(() => {
    const name = $('[data-testid="onboarding-progress"] .pm-onboard-name');
    if (name && company === null) company = name.textContent;
  }).observe(document, { childList: true, subtree: true });
  const phase = () => $('[data-testid="softphone-incall"]')?.getAttribute("data-phase");
  const callId = () => $('[data-testid="softphone-incall"]')?.getAttribute("data-call-id");
  const answered = () => until("the answer", () => $('[data-testid="softphone-timer"]') && phase() === "active" ? callId() : null, 60000);
  const ended = () => until("the end of the call", () => !$('[data-testid="softphone-incall"]'), 60000);
  // The far end's tone as our decoder hears it: the loudest of its quarter-second levels over 5 s.
  const loudest = async (id) => {
    let best = 0;
    for (let i = 0; i < 5; i++) {
      await sleep(1000);
      const pairs = await host.invoke("softphone_call_audio_levels", { callId: id }).catch(() => null);
      for (const pair of Array.isArray(pairs) ? pairs : []) best = Math.max(best, Number(Array.isArray(pair) ? pair[1] : 0));
    }
    return best.toFixed(3);
  };
  const recents = async () => {
    await click("Recents", '[data-nav="history"]');
    await until("a row", () => $$('[data-testid="softphone-history-list"] .pp-row-name').length > 0);
    // The engine and the page both record a call: give a second copy time to show.
    await sleep(3000);
    return JSON.stringify($$('[data-testid="softphone-history-list"] .pp-row-name').map((e) => e.textContent));
  };

  (async () => {
    try {
      const registered = () => $('[data-testid="softphone-connection"][data-conn="registered"]');
      const opening = await until("the e-mail field or the registered keypad", () => focused("sp-email") ? "sign-in" : registered() ? "registered" : null, 120000);
      if (opening === "sign-in") {
        await print("type e-mail");
        await until("the password field", () => focused("sp-password"));
        await print("type password");
        const start = await until("the ready card's Start", () => $('[data-testid="onboarding-ready"] button'));
        if (document.activeElement !== start) start.focus();
        await print(`press start; company ${company}`);
        await until("registration", registered, 60000);
        await print("registered");
        // A new extension's first idle home screen brings the quick-start sheet; the user reads it and closes it.
        await click("Got it on the quick-start sheet", '[data-testid="quick-start-done"]');
        await until("the quick-start sheet closed", () => !$('[data-testid="quick-start-sheet"]'));
        await print("signed in; restart the stack");
        return;
      }
      // The stack was restarted: the stored session still holds, and the app stays registered.
      await print("registered again");
      await sleep(3000);
      await print(registered() && !$("#sp-email") ? "still registered" : `signed out after the restart`);
      if ($('[data-testid="quick-start-done"]')) $('[data-testid="quick-start-done"]').click();

      (await until("the keypad", () => $('[data-testid="softphone-number"]'))).focus();
      await print("type number");
      const first = await answered();
      await print(`answered; heard ${await loudest(first)}`);
      await until("a measured quality", () => /Good|Poor/.test($('[data-testid="softphone-quality"]')?.getAttribute("aria-label") ?? ""), 30000);
      await print(`quality written ${($('[data-testid="softphone-call-state"]').innerText.match(/\b(Good|Poor)\b/g) ?? []).length} times`);

      // Hold clicked by the pointer, which then rests on the button.
      const hold = (await until("Hold", () => $('[data-testid="softphone-hold"]'))).getBoundingClientRect();
      await print(`hold at ${Math.round(hold.left + hold.width / 2)},${Math.round(hold.top + hold.height / 2)}`);
      await until("held", () => phase() === "held");
      const tip = await until("the tooltip of Resume", () => $('[data-testid="control-tip"]')?.textContent.startsWith("Resume") && $('[data-testid="control-tip"]'), 10000);
      const box = tip.getBoundingClientRect();
      const covered = $$('button, a[href], input, [role="button"]').filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
      }).map((el) => el.getAttribute("data-testid") ?? el.className);
      await print(`held; button ${$('[data-testid="softphone-hold"]').getAttribute("aria-label")}, tooltip ${tip.textContent}, covering ${JSON.stringify(covered)}`);
      await go("resume");
      await click("Resume", '[data-testid="softphone-hold"]');
      await until("resumed", () => phase() === "active");
      await print(`resumed; heard ${await loudest(first)}`);

      await click("the in-call keypad", '[data-testid="softphone-dtmf"]');
      await click("the digit 5", '[data-testid="softphone-dtmf-sheet"] [data-key="5"]');
      await until("the digit's echo", () => $('[data-testid="softphone-dtmf-echo"]')?.textContent.includes("5"));
      await click("the keypad sheet's close", '[data-testid="softphone-dtmf-sheet"] [data-sheet-close]');
      await until("the sheet closed", () => !$('[data-testid="softphone-dtmf-sheet"]'));
      await print("digit 5 sent");

      const end = await until("End", () => $('[data-testid="softphone-hangup"]'));
      const r = end.getBoundingClientRect();
      await print(`end at ${Math.round(r.left + r.width / 2)},${Math.round(r.top + r.height / 2)} size ${Math.round(r.width)}x${Math.round(r.height)} ` +
        `in ${window.innerWidth}x${window.innerHeight} scale ${window.devicePixelRatio}`);
      await ended();
      // The keypad is usable at once: every key, the call button and the tabs shown, hit where
      // they are drawn and overlapping nothing, with the card closing the call and after it.
      const keypadFaults = (extra) => {
        const sels = [..."123456789*0#"].map((k) => `[data-testid="softphone-keypad-tab"] [data-key="${k}"]`)
          .concat(['[data-testid="softphone-call"]', '[data-nav="home"]', '[data-nav="history"]', '[data-nav="contacts"]'], extra);
        const faults = [];
        const boxes = [];
        for (const sel of sels) {
          const el = $(sel);
          if (!el) { faults.push(`${sel} missing`); continue; }
          const r = el.getBoundingClientRect();
          boxes.push([sel, r]);
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5 || !hit || !(el === hit || el.contains(hit))) faults.push(`${sel} hidden at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)} in ${innerWidth}x${innerHeight} under ${hit ? hit.className || hit.tagName : "nothing"}`);
        }
        for (const [i, [a, ra]] of boxes.entries())
          for (const [b, rb] of boxes.slice(i + 1))
            if (ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5) faults.push(`${a} overlaps ${b}`);
        return faults;
      };
      const settled = async () => {
        await until("the keypad", () => $('[data-testid="softphone-keypad-tab"]') && innerHeight > 412, 10000);
        await sleep(500);
      };
      await until("the card closing the call", () => $('[data-testid="softphone-postcall"]'), 10000);
      await settled();
      await print(`keypad with the card: ${JSON.stringify(keypadFaults(['[data-testid="softphone-postcall-close"]', '[data-testid="softphone-postcall-call"]']))}`);
      await click("Close on the card", '[data-testid="softphone-postcall-close"]');
      await until("the card closed", () => !$('[data-testid="softphone-postcall"]'));
      await sleep(300);
      await print(`keypad after the card: ${JSON.stringify(keypadFaults([]))}`);
      await print(`ended; recents ${await recents()}`);

      await click("Team", '[data-nav="contacts"]');
      (await until("the search box", () => $('[data-testid="softphone-contacts-search"]'))).focus();
      await print("type name");
      const row = await until("the directory's row", () => {
        const wanted = $('[data-testid="softphone-contacts-search"]').value.trim();
        return wanted !== "" && $$(".pp-row").find((r) => r.querySelector(".pp-row-name")?.textContent === wanted);
      });
      row.querySelector(".pp-row-main").click();
      await click("Call in the person's card", ".pp-round--call");
      const second = await answered();
      await print(`answered from the directory; heard ${await loudest(second)}`);
      await click("End", '[data-testid="softphone-hangup"]');
      await ended();
      await print(`ended again; recents ${await recents()}`);
      await print("driver done");
    } catch (e) {
      const shown = document.body ? document.body.innerText.replace(/\s+/g, " ").slice(0, 500) : "";
      await print(`driver failed: ${e && e.message}; the page shows: ${shown}`);
    }
  })();
})();
)JS";

// The sockets in a folder (what a run may leave in the runtime folder).
std::set<std::string> sockets_in(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_socket(ec)) found.insert(entry.path().filename().string());
    return found;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// How loud a recording is, and how much of its power is in a 440 Hz tone: the median over
// its 100 ms blocks (Goertzel), so a clock a little off 440 Hz or a lost packet does not
// count against it.
struct ToneReading {
    double rms = 0;
    double share_440 = 0;
};
ToneReading read_tone(const WavAudio& audio) {
    ToneReading reading;
    const auto block = static_cast<std::size_t>(audio.sample_rate / 10);
    if (block == 0 || audio.samples.size() < block) return reading;
    double total = 0;
    for (const float s : audio.samples) total += double(s) * s;
    reading.rms = std::sqrt(total / double(audio.samples.size()));
    const double w = 2 * std::numbers::pi * 440.0 / audio.sample_rate;
    std::vector<double> shares;
    for (std::size_t at = 0; at + block <= audio.samples.size(); at += block) {
        double energy = 0, s1 = 0, s2 = 0;
        for (std::size_t i = at; i < at + block; ++i) {
            const double x = audio.samples[i];
            energy += x * x;
            const double s0 = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
        // A pure tone of amplitude A gives power (A n / 2)^2 over n samples, and energy A^2 n / 2.
        shares.push_back(energy > 0 ? 2 * power / (double(block) * energy) : 0);
    }
    std::ranges::sort(shares);
    reading.share_440 = shares[shares.size() / 2];
    return reading;
}

class RunJourney : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto entered = enter_private_network_with_lan("192.0.2.2");
        ASSERT_TRUE(entered) << entered.error();
    }

    void SetUp() override {
        auto started = DesktopSession::start();
        ASSERT_TRUE(started) << started.error();
        session.emplace(std::move(*started));
        fs::create_directories(tmp());
    }

    fs::path tmp() const { return session->root() / "tmp"; }
    fs::path runtime() const { return session->root() / "runtime"; }

    // scripts/run as a user starts it from the checkout, with the test build of the app.
    std::expected<PeerProcess, std::string> start_run(const std::string& name, const std::vector<std::pair<std::string, std::string>>& more = {}) {
        auto env = session->env();
        env.emplace_back("VYN_RUN_APP", build_tree_file(VYN_SOFTPHONE_BINARY).string());
        env.emplace_back("VYN_RUN_PROFILE", (session->root() / "profile").string());
        env.emplace_back("TMPDIR", tmp().string());
        env.emplace_back("LANGUAGE", "en");
        env.emplace_back("LANG", "C.UTF-8");
        for (const auto& pair : more) env.push_back(pair);
        return PeerProcess::spawn({.name = name,
                                   .argv = {source_file("scripts/run").string()},
                                   .work_dir = source_file(""),
                                   .log_file = session->root() / (name + ".log"),
                                   .env = std::move(env)});
    }

    std::optional<DesktopSession> session;
};

TEST_F(RunJourney, ANewUsersFirstCallsFromSignInToRecents) {
    // The desktop a new user has: openbox and a panel (tint2) whose system tray holds our icon.
    auto wm = WindowManager::start(*session, true);
    ASSERT_TRUE(wm) << wm.error();
    // Our speaker is a null sink the test records; the microphone is its monitor.
    auto pulse = PulseServer::start({"load-module module-null-sink sink_name=spk rate=48000", "set-default-sink spk",
                                     "set-default-source spk.monitor"});
    ASSERT_TRUE(pulse) << pulse.error();
    const auto driver = session->root() / "driver.js";
    std::ofstream(driver) << with_driver_helpers(kDriver);

    auto run = start_run("scripts-run", {{"VYN_TEST_SCRIPT", driver.string()},
                                         {"SOFTPHONE_AUDIO_HOST", "pulse"},
                                         {"PULSE_SERVER", pulse->server()}});
    ASSERT_TRUE(run) << run.error();
    const auto shows = [&](const std::string& line, std::chrono::milliseconds limit = 120s) -> ::testing::AssertionResult {
        const auto seen = run->wait_until(
            [&] {
                const auto log = run->log();
                return log.find("test-print: journey " + line) != std::string::npos ||
                       log.find("test-print: journey driver failed") != std::string::npos;
            },
            limit, line);
        if (!seen) return ::testing::AssertionFailure() << seen.error();
        if (run->log().find("test-print: journey driver failed") != std::string::npos)
            return ::testing::AssertionFailure() << "waiting for \"" << line << "\":\n" << run->log_tail(60);
        return ::testing::AssertionSuccess();
    };
    // The text after "journey <prefix>" on the newest such line.
    const auto printed = [&](const std::string& prefix) {
        const auto log = run->log();
        const auto at = log.rfind("test-print: journey " + prefix);
        if (at == std::string::npos) return std::string{};
        const auto from = at + 20 + prefix.size();
        return log.substr(from, log.find('\n', from) - from);
    };

    // What scripts/run tells a new user.
    ASSERT_TRUE(run->wait_for_log("then call ", 240s)) << run->log_tail();
    std::smatch m;
    const auto told = run->log();
    ASSERT_TRUE(std::regex_search(told, m, std::regex(R"(sign in with e-mail (\S+) and password (\S+))"))) << told;
    const std::string email = m[1], password = m[2];
    ASSERT_TRUE(std::regex_search(told, m, std::regex(R"(then call (\d+) on the keypad, or pick \"([^\"]+)\" under Team)"))) << told;
    const std::string number = m[1], name = m[2];
    EXPECT_EQ(number, "2000");
    EXPECT_EQ(name, "Tone test line");

    fs::path run_dir;
    const auto find_run_dir = [&] {
        run_dir.clear();
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (entry.path().filename().string().starts_with("vyn-run.")) run_dir = entry.path();
        return !run_dir.empty();
    };
    ASSERT_TRUE(find_run_dir());
    const auto far_end_log = [&] {
        std::ifstream in(run_dir / "baresip.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The app's window, found by its title; keys and clicks go to it through the X server.
    std::string window;
    const auto find_window = [&] {
        for (int i = 0; i < 300 && window.empty(); ++i) {
            auto found = session->run_tool({"xdotool", "search", "--onlyvisible", "--name", "^VYN Softphone$"});
            if (found && !found->empty() && std::isdigit(static_cast<unsigned char>(found->front())))
                window = found->substr(0, found->find('\n'));
            if (window.empty()) std::this_thread::sleep_for(100ms);
        }
        return !window.empty();
    };
    const auto xdotool = [&](std::vector<std::string> args) -> ::testing::AssertionResult {
        if (!find_window()) return ::testing::AssertionFailure() << "no app window\n" << run->log_tail();
        (void)session->run_tool({"xdotool", "windowactivate", "--sync", window});
        args.insert(args.begin(), "xdotool");
        auto done = session->run_tool(args);
        if (!done) return ::testing::AssertionFailure() << done.error();
        return ::testing::AssertionSuccess();
    };
    const auto type = [&](const std::string& text) { return xdotool({"type", "--delay", "40", text}); };

    // Sign-in with the printed account; the progress card names the run fixture's company.
    ASSERT_TRUE(shows("type e-mail", 240s));
    ASSERT_TRUE(type(email));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(shows("type password"));
    ASSERT_TRUE(type(password));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(shows("press start"));
    EXPECT_EQ(printed("press start; company "), "VYN Lab");
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(shows("registered"));
    EXPECT_TRUE(sockets_in(runtime()).contains("tech.tovra.softphone-sic")) << "the app's single-instance socket is elsewhere";
    ASSERT_TRUE(shows("signed in; restart the stack"));

    // Ctrl-C, as a developer stops the stack: the app and the far end leave first, nothing is
    // killed, and it takes a few seconds at most.
    const auto stop_run = [&]() -> ::testing::AssertionResult {
        const auto asked = std::chrono::steady_clock::now();
        if (::kill(-run->pid(), SIGINT) != 0) return ::testing::AssertionFailure() << "no scripts/run to stop";
        const auto code = run->wait_exit(30s);
        if (!code) return ::testing::AssertionFailure() << code.error();
        const auto took = std::chrono::steady_clock::now() - asked;
        const auto log = run->log();
        if (*code != 130 || took > 5s || log.find("killed") != std::string::npos || log.find("Gdk-CRITICAL") != std::string::npos)
            return ::testing::AssertionFailure() << "exit " << *code << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                                 << " ms:\n" << run->log_tail(80);
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(stop_run());
    // The same profile, a new stack: the user is still signed in, and stays registered.
    run = start_run("scripts-run-again", {{"VYN_TEST_SCRIPT", driver.string()},
                                          {"SOFTPHONE_AUDIO_HOST", "pulse"},
                                          {"PULSE_SERVER", pulse->server()}});
    ASSERT_TRUE(run) << run.error();
    window.clear();
    ASSERT_TRUE(shows("registered again", 240s));
    ASSERT_TRUE(find_run_dir());
    ASSERT_TRUE(shows("still registered")) << run->log_tail(60);

    // The tone line by its number: it answers, and its tone reaches our speaker.
    ASSERT_TRUE(shows("type number"));
    ASSERT_TRUE(type(number));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(shows("answered; heard "));
    const auto recording = session->root() / "speaker.wav";
    (void)session->run_tool({"timeout", "-s", "INT", "3", "parec", "--server=" + pulse->server(), "-d", "spk.monitor",
                             "--rate=16000", "--channels=1", "--format=s16le", "--file-format=wav", recording.string()});
    const auto heard = read_wav_file(recording);
    ASSERT_TRUE(heard) << heard.error();
    const auto tone = read_tone(*heard);
    EXPECT_GT(tone.rms, 0.01) << "our speaker played silence";
    // Noise or speech puts about a thousandth of a block's power at one frequency; the tone,
    // through a jitter buffer on a loaded machine, well above a tenth.
    EXPECT_GT(tone.share_440, 0.1) << "what our speaker played is not the far end's 440 Hz tone (rms " << tone.rms << ")";
    EXPECT_GT(std::stod(printed("answered; heard ")), 0.01) << "our decoder heard no level from the far end";

    ASSERT_TRUE(shows("quality written "));
    EXPECT_EQ(printed("quality written "), "1 times") << "the call screen writes the quality more than once";

    // Hold, clicked with the pointer, which rests there: the far end is offered sendonly (or
    // inactive); the button and its tooltip now say Resume, and the tooltip covers no other
    // control. Resume brings the far end's sound back.
    ASSERT_TRUE(shows("hold at "));
    const auto hold_at = printed("hold at ");
    ASSERT_TRUE(std::regex_search(hold_at, m, std::regex(R"((\d+),(\d+))"))) << hold_at;
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, m[1].str(), m[2].str(), "click", "1"}));
    ASSERT_TRUE(shows("held; "));
    EXPECT_EQ(printed("held; "), "button Resume, tooltip Resume (Alt+H), covering []");
    EXPECT_TRUE(run->wait_until([&] { return std::regex_search(far_end_log(), std::regex("a=(sendonly|inactive)")); }, 15s,
                                "the far end's hold offer"))
        << far_end_log();
    ASSERT_TRUE(xdotool({"key", "F9"}));
    ASSERT_TRUE(shows("resumed; heard "));
    EXPECT_GT(std::stod(printed("resumed; heard ")), 0.01) << "no sound from the far end after the resume";
    ASSERT_TRUE(shows("digit 5 sent"));

    // The End button, clicked where it shows in the 380x412 call window.
    ASSERT_TRUE(shows("end at "));
    ASSERT_TRUE(find_window());
    const auto geometry = session->run_tool({"xdotool", "getwindowgeometry", window});
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->find("Geometry: 380x412"), std::string::npos) << *geometry;
    const auto end_at = printed("end at ");
    ASSERT_TRUE(std::regex_search(end_at, m, std::regex(R"((\d+),(\d+) size (\d+)x(\d+) in (\d+)x(\d+) scale ([\d.]+))"))) << end_at;
    const int x = std::stoi(m[1]), y = std::stoi(m[2]), height = std::stoi(m[4]), view_height = std::stoi(m[6]);
    ASSERT_LE(y + height / 2, view_height) << "the End button is below the fold of the call window: " << end_at;
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}));
    ASSERT_TRUE(shows("keypad with the card: ", 90s)) << "the click on End did not end the call";
    EXPECT_EQ(printed("keypad with the card: "), "[]");
    ASSERT_TRUE(shows("keypad after the card: "));
    EXPECT_EQ(printed("keypad after the card: "), "[]");
    ASSERT_TRUE(shows("ended; recents "));
    EXPECT_EQ(printed("ended; recents "), fmt::format("[\"{}\"]", name)) << "one row for the one call";
    // Our BYE reached the tone line (its SIP trace shows it), which ended its call.
    EXPECT_TRUE(run->wait_until(
        [&] {
            const auto log = far_end_log();
            return std::regex_search(log, std::regex("\nBYE sip:" + number)) && log.find("terminated") != std::string::npos;
        },
        15s, "the far end's end of the call"))
        << far_end_log();

    // The same line picked in the directory.
    ASSERT_TRUE(shows("type name"));
    ASSERT_TRUE(type(name));
    ASSERT_TRUE(shows("answered from the directory; heard "));
    EXPECT_GT(std::stod(printed("answered from the directory; heard ")), 0.01);
    ASSERT_TRUE(shows("ended again; recents "));
    EXPECT_EQ(printed("ended again; recents "), fmt::format("[\"{}\",\"{}\"]", name, name));
    ASSERT_TRUE(shows("driver done"));
    ASSERT_TRUE(stop_run());
}

TEST_F(RunJourney, ASecondRunIsRefusedAndCtrlCLeavesNothing) {
    const auto sockets_before = sockets_in(runtime());
    auto run = start_run("scripts-run");
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->wait_for_log("== softphone", 240s)) << run->log_tail();
    fs::path run_dir;
    for (const auto& entry : fs::directory_iterator(tmp()))
        if (entry.path().filename().string().starts_with("vyn-run.")) run_dir = entry.path();
    ASSERT_FALSE(run_dir.empty());
    // The app is up once its single-instance socket is there.
    ASSERT_TRUE(run->wait_until([&] { return sockets_in(runtime()).contains("tech.tovra.softphone-sic"); }, 120s,
                                "the app's single-instance socket"));

    // A second scripts/run while this one runs starts nothing and says what holds the ports.
    auto second = start_run("second-run");
    ASSERT_TRUE(second) << second.error();
    const auto second_exit = second->wait_exit(60s);
    ASSERT_TRUE(second_exit) << second_exit.error();
    EXPECT_EQ(*second_exit, 1);
    const auto refused = second->log();
    EXPECT_TRUE(std::regex_search(refused, std::regex(R"(port 3410 on 127\.0\.0\.1, needed by the fake service, is taken by node \(pid \d+\))")))
        << refused;
    EXPECT_TRUE(std::regex_search(refused, std::regex(R"(port 5060 on 127\.0\.0\.1, needed by kamailio \(SIP over UDP\), is taken by kamailio \(pid \d+\))")))
        << refused;
    EXPECT_EQ(refused.find("    at "), std::string::npos) << "a stack trace: " << refused;

    // Ctrl-C (SIGINT to the terminal's process group) ends all of it: the app and the far
    // end while the registrar still answers them, then the registrar and the service, in a
    // few seconds and with nothing killed.
    const auto started = children_of(run->pid());
    EXPECT_GE(started.size(), 4u) << "the registrar, the far end, the service and the app";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(-run->pid(), SIGINT), 0);
    const auto code = run->wait_exit(30s);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 130);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << run->log_tail();
    EXPECT_EQ(run->log().find("killed"), std::string::npos) << run->log_tail();
    EXPECT_EQ(run->log().find("Gdk-CRITICAL"), std::string::npos) << run->log_tail();
    EXPECT_TRUE(eventually([&] { return ::kill(-run->pid(), 0) != 0 && errno == ESRCH; }, 10s))
        << "a process scripts/run started is still running";
    for (const auto pid : started) EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " that scripts/run started is still running";
    EXPECT_FALSE(fs::exists(run_dir)) << "the run folder is left";
    EXPECT_EQ(sockets_in(runtime()), sockets_before) << "a socket is left in the runtime folder";

    // Run again at once: the ports the last run let go are free for this one.
    auto again = start_run("run-again");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->wait_until([&] { return sockets_in(runtime()).contains("tech.tovra.softphone-sic"); }, 120s,
                                  "the app of the run after it"));
    ASSERT_EQ(::kill(-again->pid(), SIGINT), 0);
    const auto again_code = again->wait_exit(30s);
    ASSERT_TRUE(again_code) << again_code.error();
    EXPECT_EQ(*again_code, 130);
}

TEST_F(RunJourney, APortTakenByAnotherProgramIsNamedAndNothingStarts) {
    OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.get(), 0);
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3410);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.get(), 1), 0);

    auto run = start_run("scripts-run");
    ASSERT_TRUE(run) << run.error();
    const auto code = run->wait_exit(60s);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 1);
    const auto log = run->log();
    EXPECT_TRUE(std::regex_search(log, std::regex(fmt::format(R"(port 3410 on 127\.0\.0\.1, needed by the fake service, is taken by \S+ \(pid {}\)\.)", ::getpid()))))
        << log;
    EXPECT_NE(log.find("Nothing was started."), std::string::npos) << log;
    EXPECT_EQ(log.find("5060"), std::string::npos) << "the free registrar port was named: " << log;
    EXPECT_TRUE(fs::is_empty(tmp())) << "a run folder was made";
}

}  // namespace
}  // namespace vyn::test
