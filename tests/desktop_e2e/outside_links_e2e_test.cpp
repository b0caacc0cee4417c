// Outside links and media requests in the real window: a recording default handler of
// the private desktop stands for the user's browser and mail program, and real clicks
// (xdotool) press the links, so the page's gesture rules apply as they do for a user:
// the signed-in app's own Help row and About owner link, and links the test puts up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/text_lines.hpp"
#include "tests/support/page_account/page_account.hpp"
#include "tests/support/page_account/signed_in_page.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

// One row of 80 pixels per control, from the top of the main page; the row's centre is
// where the test clicks.
constexpr int kRowHeight = 80;

constexpr const char* kOutsideLinksScript = R"JS(
(async () => {
  if (location.protocol !== "vyn-app:" || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  const print = (text) => host.invoke("shell:test|print", { text });
  const root = document.getElementById("root");
  for (let i = 0; i < 100 && root && root.children.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  const rows = document.createElement("div");
  rows.style.cssText = "position:fixed;inset:0;z-index:2147483647;background:#fff;margin:0;padding:0";
  const row = (element) => {
    element.style.cssText = "display:block;height:80px;margin:0;padding:0;width:100%;box-sizing:border-box";
    element.textContent = element.textContent || "row";
    rows.appendChild(element);
  };
  const link = (href) => {
    const a = document.createElement("a");
    a.href = href;
    a.target = "_blank";
    a.textContent = href;
    row(a);
  };
  link("javascript:void(0)");
  link("file:///etc/hostname");
  link("https://help.example.test/softphone");
  link("mailto:owner@example.test");
  const opener = document.createElement("button");
  opener.textContent = "window.open";
  opener.onclick = () => { window.open("https://open.example.test/page", "_blank"); };
  row(opener);
  const media = document.createElement("button");
  media.textContent = "media";
  media.onclick = async () => {
    const outcome = async (request) => {
      try {
        const stream = await request();
        stream.getTracks().forEach((t) => t.stop());
        return "granted";
      } catch (e) {
        return e && e.name ? e.name : String(e);
      }
    };
    const screen = await outcome(() => navigator.mediaDevices.getDisplayMedia({ video: true }));
    await print(`display ${screen}`);
    await print(`microphone ${await outcome(() => navigator.mediaDevices.getUserMedia({ audio: true }))}`);
  };
  row(media);
  // A link that would take the window itself: the app's window shows only the app.
  const own = document.createElement("a");
  own.href = "http://127.0.0.1:65530/same-window";
  own.textContent = own.href;
  row(own);
  document.body.appendChild(rows);
  // The application icon the About sheet shows, where the page finds it.
  try {
    const icon = await createImageBitmap(await (await fetch("/assets/app-icon.png")).blob());
    await print(`app icon ${icon.width}x${icon.height}`);
  } catch (e) {
    await print(`app icon missing ${e}`);
  }
  await print("rows ready");
})();
)JS";

// A driver's place(what, sel): prints "click <what> at X Y", the target's middle in the
// window once it stands still there, for the test to click, and returns once it is clicked.
constexpr std::string_view kPlaceHelper = R"JS(
  // The target must be where the click lands. A sheet rises into place, and on a loaded machine
  // WebKit can hold its animation at the first frame for longer than the rect is watched, so
  // the rises still running above the target are waited out, and only a point that hits the
  // target counts.
  const place = async (what, sel) => {
    const el = await until(what, () => $(sel));
    for (let node = el; node; node = node.parentElement)
      await Promise.all(node.getAnimations().map((a) => a.finished.catch(() => undefined)));
    let last = "";
    for (let still = 0; still < 3;) {
      await sleep(100);
      const r = el.getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      const hit = document.elementFromPoint(x, y);
      const now = hit && el.contains(hit) ? `${x} ${y}` : "";
      still = now !== "" && now === last ? still + 1 : 0;
      last = now;
    }
    // The page goes on only once the test's click has landed: a next step that changed the page
    // first (a tab switched while waiting for a new link) could take the target from under it.
    let onClick;
    const clicked = new Promise((resolve) => {
      onClick = (e) => { if (e.target instanceof Element && e.target.closest(sel)) resolve(); };
      document.addEventListener("click", onClick, { capture: true });
    });
    await print(`click ${what} at ${last}`);
    await clicked;
    document.removeEventListener("click", onClick, { capture: true });
  };
)JS";

// `steps` with the driver helpers and place() in it.
std::string with_place_helper(std::string steps) {
    constexpr std::string_view placeholder = "PLACE_HELPER";
    steps.replace(steps.find(placeholder), placeholder.size(), kPlaceHelper);
    return with_driver_helpers(std::move(steps));
}

// The signed-in page, walked as a user would: the profile opens the account sheet, whose
// Help row the test clicks; then About, whose owner link the test clicks. Each target is
// printed as "click <what> at X Y", its middle in the window once the sheet has stopped
// sliding in, and the page goes on when the click has closed or opened what it should.
constexpr const char* kAccountSteps = R"JS(
  const print = (text) => host.invoke("shell:test|print", { text }).catch(() => undefined);
  DRIVER_HELPERS
  // A brand that names its maker, as a brand's style sheet does.
  document.documentElement.style.setProperty("--sp-brand-owner-name", '"Example Makers"');
  document.documentElement.style.setProperty("--sp-brand-owner-url", '"https://maker.example.test/about"');
  PLACE_HELPER
  (async () => {
    try {
      await until("registration", () => $('[data-testid="softphone-connection"][data-conn="registered"]'), 150000);
      await click("the quick-start sheet's Got it", '[data-testid="quick-start-done"]');
      await until("the quick-start sheet gone", () => !$('[data-testid="quick-start-done"]'));
      await click("the profile", '[data-testid="softphone-profile"]');
      await place("Help", '[data-testid="account-sheet"] [data-testid="softphone-menu-help"]');
      await until("the account sheet closed by Help", () => !$('[data-testid="account-sheet"]'));
      await click("the profile", '[data-testid="softphone-profile"]');
      await click("About", '[data-testid="softphone-menu-about"]');
      await place("the owner link", '[data-testid="softphone-about"] [data-testid="softphone-about-owner"]');
    } catch (e) {
      await print(`driver failed: ${e && e.message}`);
    }
  })();
)JS";

// The signed-in page whose registration fails: the connection screen's support link, first
// to the branding's e-mail address, then, once the test has changed the branding to a phone
// number, to that number (the screen reads the branding each time it shows).
constexpr const char* kSupportSteps = R"JS(
  const print = (text) => host.invoke("shell:test|print", { text }).catch(() => undefined);
  DRIVER_HELPERS
  PLACE_HELPER
  (async () => {
    try {
      await until("the failed registration", () => $('[data-testid="softphone-connection"][data-conn="failed"]'), 150000);
      await click("the quick-start sheet's Got it", '[data-testid="quick-start-done"]');
      await until("the quick-start sheet gone", () => !$('[data-testid="quick-start-done"]'));
      await place("the mail support link", '[data-testid="softphone-conn-support"][href^="mailto:"]');
      for (let i = 0; i < 300 && !$('[data-testid="softphone-conn-support"][href^="tel:"]'); i++) {
        await click("the Recents tab", '[data-nav="history"]');
        await click("the Keypad tab", '[data-nav="home"]');
        await sleep(500);
      }
      await place("the phone support link", '[data-testid="softphone-conn-support"][href^="tel:"]');
    } catch (e) {
      await print(`driver failed: ${e && e.message}`);
    }
  })();
)JS";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> sorted_lines_of(const std::string& text) {
    auto lines = vyn::test::lines_of(text);
    std::ranges::sort(lines);
    return lines;
}

class OutsideLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = DesktopSession::start();
        ASSERT_TRUE(session) << session.error();
        session_.emplace(std::move(*session));
        const auto root = session_->root();
        recorded_ = root / "opened.txt";
        handler_gl_ = root / "handler-gl.txt";
        // The desktop's default handler of web, mail and phone addresses records them, and the
        // GL and script-engine settings it was started with.
        const auto recorder = root / "record-open";
        // The settings first: a test that has seen the address finds them written.
        std::ofstream(recorder) << "#!/bin/sh\n"
                                << "printf '%s|%s|%s|%s\\n' \"${__EGL_VENDOR_LIBRARY_FILENAMES-}\" \"${GDK_GL-}\" "
                                   "\"${VYN_GL_HIDDEN_FROM_HOST-}\" \"$(env | grep -E '^(JSC_|VYN_SET_FOR_)' | tr '\\n' ' ')\" >> '"
                                << handler_gl_.string() << "'\n"
                                << "printf '%s\\n' \"$1\" >> '" << recorded_.string() << "'\n";
        ::chmod(recorder.c_str(), 0755);
        const auto applications = root / "data" / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
               "x-scheme-handler/tel;\n";
        std::ofstream(applications / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
               "x-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n"
               "x-scheme-handler/tel=recorder.desktop\n";
        std::ofstream(root / "script.js") << kOutsideLinksScript;
    }

    std::expected<PeerProcess, std::string> start_host(std::vector<std::string> extra_args,
                                                       std::vector<std::pair<std::string, std::string>> extra_env) {
        auto env = session_->env();
        env.emplace_back("VYN_TEST_SCRIPT", (session_->root() / "script.js").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> argv{build_tree_file(VYN_SOFTPHONE_BINARY).string()};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        return PeerProcess::spawn({.name = "vyn-softphone",
                                   .argv = std::move(argv),
                                   .work_dir = session_->root(),
                                   .log_file = session_->root() / "host.log",
                                   .env = std::move(env)});
    }

    std::string tool(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "10"});
        auto out = session_->run_tool(argv);
        return out ? *out : out.error();
    }

    std::string visible_window(const std::string& name) const {
        std::string id;
        for (int i = 0; i < 300 && id.empty(); ++i) {
            id = tool({"xdotool", "search", "--onlyvisible", "--name", name});
            if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
            if (id.empty()) std::this_thread::sleep_for(100ms);
        }
        return id;
    }

    void click(const std::string& window, int x, int y) const {
        (void)tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Clicks where the page says its target is, and waits for the default handler to have
    // been handed `count` addresses in all.
    void click_printed(PeerProcess& host, const std::string& main, const std::string& what, std::size_t count) const {
        const std::string line = "test-print: click " + what + " at ";
        const auto shown = host.wait_until(
            [&] {
                const auto log = host.log();
                return log.find(line) != std::string::npos ||
                       log.find("test-print: driver failed") != std::string::npos;
            },
            180s, what);
        ASSERT_TRUE(shown) << shown.error();
        const auto log = host.log();
        const auto at = log.find(line);
        ASSERT_NE(at, std::string::npos) << host.log_tail();
        int x = -1, y = -1;
        ASSERT_EQ(std::sscanf(log.c_str() + at + line.size(), "%d %d", &x, &y), 2) << host.log_tail();
        click(main, x, y);
        for (int i = 0; i < 300 && sorted_lines_of(read_file(recorded_)).size() < count; ++i)
            std::this_thread::sleep_for(100ms);
    }

    std::optional<DesktopSession> session_;
    std::filesystem::path recorded_;
    std::filesystem::path handler_gl_;
};

TEST_F(OutsideLinks, OnlyWebAndMailAddressesReachTheDefaultHandlerAndARemotePageOpensNothing) {
    // The remote page asks for a new window on a click, then tells the server it did.
    auto server = HttpServer::start([](const ReceivedRequest& request) {
        ServerResponse response;
        response.headers = {{"Content-Type", "text/html"}};
        if (request.target == "/") {
            response.body =
                "<html><body style=\"margin:0\"><button style=\"width:200px;height:200px\" onclick=\""
                "window.open('https://remote.example.test/', '_blank'); fetch('/clicked')\">open</button></body></html>";
        }
        return response;
    });
    ASSERT_TRUE(server) << server.error();
    auto host = start_host({"--test-probe-url=" + (*server)->base() + "/"}, {});
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("test-print: rows ready", 90s)) << host->log_tail();
    EXPECT_TRUE(host->wait_for_log("test-print: app icon 256x256", 1s)) << host->log_tail();
    const auto main = visible_window("^VYN Softphone$");
    ASSERT_FALSE(main.empty()) << host->log_tail();

    // javascript:, file:, a web page, mail, then the page's own window.open; then a link
    // without a target, which goes out too and leaves the app where it was.
    for (int row = 0; row < 5; ++row) click(main, 190, row * kRowHeight + kRowHeight / 2);
    click(main, 190, 6 * kRowHeight + kRowHeight / 2);
    std::vector<std::string> opened;
    for (int i = 0; i < 300 && opened.size() < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        opened = sorted_lines_of(read_file(recorded_));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:65530/same-window", "https://help.example.test/softphone",
                                                "https://open.example.test/page", "mailto:owner@example.test"}))
        << host->log_tail();
    // Still the app's page: its rows answer as before.
    click(main, 190, 3 * kRowHeight + kRowHeight / 2);
    for (int i = 0; i < 300 && sorted_lines_of(read_file(recorded_)).size() < 5; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sorted_lines_of(read_file(recorded_)).size(), 5u) << read_file(recorded_);
    // Whatever the host hid from itself or set for its own web processes, the browser and the
    // mail program meet GL and their script engine as the session has them.
    EXPECT_EQ(sorted_lines_of(read_file(handler_gl_)), std::vector<std::string>(sorted_lines_of(read_file(recorded_)).size(), "|||"));

    const auto probe = visible_window("^probe$");
    ASSERT_FALSE(probe.empty()) << host->log_tail();
    // Both windows open centred: the probe goes where main does not cover it.
    (void)tool({"xdotool", "windowmove", "--sync", probe, "0", "0"});
    click(probe, 100, 100);
    const auto clicked = [&] {
        const auto requests = (*server)->requests();
        return std::ranges::any_of(requests, [](const ReceivedRequest& r) { return r.target == "/clicked"; });
    };
    for (int i = 0; i < 300 && !clicked(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(clicked()) << host->log_tail();
    // A late launch of the default handler would have had the whole wait above to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sorted_lines_of(read_file(recorded_)).size(), 5u) << read_file(recorded_);
}

TEST_F(OutsideLinks, TheAccountSheetsHelpRowAndTheAboutOwnerLinkReachTheDefaultHandler) {
    auto proxy = start_alice_proxy();
    ASSERT_TRUE(proxy) << proxy.error();
    auto service = start_signed_in_service(*proxy);
    ASSERT_TRUE(service) << service.error();
    std::ofstream(session_->root() / "script.js")
        << signed_in_page_script(with_place_helper(kAccountSteps), service->record);
    auto host = start_host({}, {{"LANGUAGE", "en"}, {"LANG", "C.UTF-8"}});
    ASSERT_TRUE(host) << host.error();
    const auto main = visible_window("^VYN Softphone$");
    ASSERT_FALSE(main.empty()) << host->log_tail();

    ASSERT_NO_FATAL_FAILURE(click_printed(*host, main, "Help", 1));
    ASSERT_NO_FATAL_FAILURE(click_printed(*host, main, "the owner link", 2));
    // A second launch for either click would have had the wait above to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sorted_lines_of(read_file(recorded_)),
              (std::vector<std::string>{"https://help.vyn.example/en/softphones/support",
                                        "https://maker.example.test/about"}))
        << host->log_tail();
}

TEST_F(OutsideLinks, TheConnectionScreensSupportLinkReachesTheDefaultHandlerForMailAndPhone) {
    auto proxy = start_alice_proxy();
    ASSERT_TRUE(proxy) << proxy.error();
    auto service = start_signed_in_service(*proxy);
    ASSERT_TRUE(service) << service.error();
    const auto branding = [&](nlohmann::json body) {
        return service->service.control("override", {{"method", "GET"},
                                                     {"path", "/api/public/branding"},
                                                     {"status", 200},
                                                     {"body", std::move(body)}});
    };
    ASSERT_TRUE(branding({{"supportEmail", "help@acme.test"}}));
    // Without SIP credentials the registration fails at once, and the connection screen offers
    // the support link.
    auto record = nlohmann::json::parse(service->record);
    record["prov"].erase("ha1");
    std::ofstream(session_->root() / "script.js")
        << signed_in_page_script(with_place_helper(kSupportSteps), record.dump());
    auto host = start_host({}, {{"LANGUAGE", "en"}, {"LANG", "C.UTF-8"}});
    ASSERT_TRUE(host) << host.error();
    const auto main = visible_window("^VYN Softphone$");
    ASSERT_FALSE(main.empty()) << host->log_tail();

    ASSERT_NO_FATAL_FAILURE(click_printed(*host, main, "the mail support link", 1));
    ASSERT_EQ(sorted_lines_of(read_file(recorded_)), std::vector<std::string>{"mailto:help@acme.test"}) << host->log_tail();
    ASSERT_TRUE(service->service.control("reset", nlohmann::json::object()));
    ASSERT_TRUE(branding({{"supportPhone", "+1 (555) 010-0200"}}));
    ASSERT_NO_FATAL_FAILURE(click_printed(*host, main, "the phone support link", 2));
    // A second launch for either click would have had the wait above to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sorted_lines_of(read_file(recorded_)),
              (std::vector<std::string>{"mailto:help@acme.test", "tel:+15550100200"}))
        << host->log_tail();
}

TEST_F(OutsideLinks, TheAppPageGetsTheMicrophoneButNeverTheScreen) {
    // WebKit's stand-in devices: this display has no screen capture of its own.
    auto host = start_host({}, {{"VYN_TEST_MOCK_CAPTURE", "1"}});
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("test-print: rows ready", 90s)) << host->log_tail();
    const auto main = visible_window("^VYN Softphone$");
    ASSERT_FALSE(main.empty()) << host->log_tail();
    click(main, 190, 5 * kRowHeight + kRowHeight / 2);
    ASSERT_TRUE(host->wait_for_log("test-print: microphone ", 60s)) << host->log_tail();
    EXPECT_TRUE(host->wait_for_log("test-print: display NotAllowedError", 1s)) << host->log_tail();
    EXPECT_TRUE(host->wait_for_log("test-print: microphone granted", 1s)) << host->log_tail();
}

}  // namespace
}  // namespace vyn::test
