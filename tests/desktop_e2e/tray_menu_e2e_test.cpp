// The tray menu of the real host: its page loads in a window that was never shown, and
// a right click on the tray item brings it up beside the click once the page reports
// its height.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/dbus/status_notifier_watcher.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/window_manager.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;

int number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

TEST(TrayMenuEndToEnd, ARightClickShowsTheHiddenMenuPageBesideTheClick) {
    auto session = DesktopSession::start();
    ASSERT_TRUE(session) << session.error();
    auto wm = WindowManager::start(*session, false);
    ASSERT_TRUE(wm) << wm.error();
    auto watcher = StatusNotifierWatcher::start(session->bus_address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    auto host = PeerProcess::spawn({.name = "vyn-softphone",
                                    .argv = {VYN_SOFTPHONE_BINARY, "--minimized"},
                                    .work_dir = session->root(),
                                    .log_file = session->root() / "host.log",
                                    .env = session->env()});
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(host->wait_for_log("desktop: tray ready", 90s)) << host->log_tail();
    ASSERT_EQ((*watcher)->items().size(), 1u);

    const auto tool = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"timeout", "-s", "KILL", "10"});
        auto out = session->run_tool(argv);
        return out ? *out : out.error();
    };
    // The menu window carries its label as its role.
    const auto menu_window = [&]() -> std::string {
        std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--classname", "vyn-softphone"}));
        for (std::string id; std::getline(ids, id);) {
            if (tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("\"traymenu\"") != std::string::npos) return id;
        }
        return "";
    };
    EXPECT_EQ(menu_window(), "");

    // gdbus is given the private bus itself: --session would fall back to X11 autolaunch.
    const auto bus_call = [&](const std::string& dest, const std::string& path, const std::string& method,
                              const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gdbus", "call", "--address", session->bus_address(), "--dest", dest,
                                      "--object-path", path, "--method", method};
        argv.insert(argv.end(), args.begin(), args.end());
        return tool(argv);
    };
    const std::string item = (*watcher)->items().front();
    EXPECT_EQ(bus_call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"600", "500"}), "()");
    // The click builds the menu window hidden; it comes up only when its page, never
    // shown before, has loaded and reported its height.
    std::string menu;
    for (const auto until = std::chrono::steady_clock::now() + 90s;
         menu.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        menu = menu_window();
    }
    ASSERT_FALSE(menu.empty()) << host->log_tail();
    // Its bottom-right corner at the click moved by the margins: x = 600 + 8 - 244,
    // bottom = 500 + 8 - 4 (the work area is the whole 1280x800 screen).
    const std::string info = tool({"xwininfo", "-id", menu});
    EXPECT_EQ(number_after(info, "Absolute upper-left X:"), 364) << info;
    EXPECT_EQ(number_after(info, "Absolute upper-left Y:") + number_after(info, "Height:"), 504) << info;
    EXPECT_EQ(number_after(info, "Width:"), 244) << info;
    host->stop();
}

}  // namespace
}  // namespace vyn::test
