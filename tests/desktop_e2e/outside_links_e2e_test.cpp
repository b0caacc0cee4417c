// Outside links and media requests in the real window: a recording default handler of
// the private desktop stands for the user's browser and mail program, and real clicks
// (xdotool) press the links, so the page's gesture rules apply as they do for a user.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "tests/support/desktop_session.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

// One row of 80 pixels per control, from the top of the main page; the row's centre is
// where the test clicks.
constexpr int kRowHeight = 80;

constexpr const char* kScript = R"JS(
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

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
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
        // The desktop's default handler of web, mail and phone addresses records them.
        const auto recorder = root / "record-open";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << recorded_.string() << "'\n";
        ::chmod(recorder.c_str(), 0755);
        const auto applications = root / "data" / "applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(applications / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
               "x-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n";
        std::ofstream(root / "script.js") << kScript;
    }

    std::expected<PeerProcess, std::string> start_host(std::vector<std::string> extra_args,
                                                       std::vector<std::pair<std::string, std::string>> extra_env) {
        auto env = session_->env();
        env.emplace_back("VYN_TEST_SCRIPT", (session_->root() / "script.js").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> argv{VYN_SOFTPHONE_BINARY};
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

    std::optional<DesktopSession> session_;
    std::filesystem::path recorded_;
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

    // javascript:, file:, Help, mail, then the page's own window.open.
    for (int row = 0; row < 5; ++row) click(main, 190, row * kRowHeight + kRowHeight / 2);
    std::vector<std::string> opened;
    for (int i = 0; i < 300 && opened.size() < 3; ++i) {
        std::this_thread::sleep_for(100ms);
        opened = lines_of(read_file(recorded_));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example.test/softphone",
                                                "https://open.example.test/page", "mailto:owner@example.test"}))
        << host->log_tail();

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
    EXPECT_EQ(lines_of(read_file(recorded_)).size(), 3u) << read_file(recorded_);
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
