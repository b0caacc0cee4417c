// The main window of the real host under openbox: it comes back where it was saved and
// the page hears when the user minimises it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScript = R"JS(
(() => {
  if (location.protocol !== "vyn-app:" || window.__VYN_HOST__.label !== "main") return;
  const host = window.__VYN_HOST__;
  host.listen("softphone://main-minimized", () => host.invoke("shell:test|print", { text: "main-minimized" }));
  host.invoke("shell:test|print", { text: "listening" });
})();
)JS";

int number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

TEST(MainWindowEndToEnd, ComesBackAtItsSavedPlaceAndReportsAMinimise) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto wm = WindowManager::start(*session, false);
    ASSERT_TRUE(wm) << wm.error();
    const auto config = session->root() / "config" / "tech.tovra.softphone";
    std::filesystem::create_directories(config);
    std::ofstream(config / "window-state.json") << R"({"x": 200, "y": 150, "width": 380, "height": 640})";
    std::ofstream(session->root() / "script.js") << kScript;
    auto env = session->env();
    env.emplace_back("VYN_TEST_SCRIPT", (session->root() / "script.js").string());
    auto host = PeerProcess::spawn({.name = "vyn-softphone",
                                    .argv = {VYN_SOFTPHONE_BINARY},
                                    .work_dir = session->root(),
                                    .log_file = session->root() / "host.log",
                                    .env = std::move(env)});
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("test-print: listening", 90s)) << host->log_tail();

    const auto tool = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "10"});
        auto out = session->run_tool(argv);
        return out ? *out : out.error();
    };
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i) {
        id = tool({"xdotool", "search", "--onlyvisible", "--name", "^VYN Softphone$"});
        if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
        if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(id.empty()) << host->log_tail();

    // The frame's top-left is the saved place: the client's corner less the frame extents.
    std::string extents, geometry;
    bool placed = false;
    for (int i = 0; i < 300 && !placed; ++i) {
        extents = tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
        geometry = tool({"xwininfo", "-id", id});
        int left = 0, right = 0, top = 0, bottom = 0;
        const auto eq = extents.find(" = ");
        placed = eq != std::string::npos &&
                 std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4 &&
                 number_after(geometry, "Absolute upper-left X:") - left == 200 &&
                 number_after(geometry, "Absolute upper-left Y:") - top == 150;
        if (!placed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(placed) << extents << "\n" << geometry;

    (void)tool({"xdotool", "windowminimize", id});
    EXPECT_TRUE(host->wait_for_log("test-print: main-minimized", 30s)) << host->log_tail();
    host->stop();
}

}  // namespace
}  // namespace vyn::test
