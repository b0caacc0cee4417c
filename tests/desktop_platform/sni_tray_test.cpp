#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/runtime/env.hpp"
#include "desktop/platform/tray/sni_tray_host.hpp"
#include "tests/support/dbus/session_bus.hpp"
#include "tests/support/dbus/status_notifier_watcher.hpp"

namespace vyn::desktop::platform {
namespace {

using namespace std::chrono_literals;

std::string gdbus(const std::string& address, const std::string& args) {
    std::string out;
    FILE* pipe = ::popen(("DBUS_SESSION_BUS_ADDRESS=" + address + " gdbus " + args + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

struct SniTray : ::testing::Test {
    std::optional<test::SessionBus> bus;
    runtime::MapEnv env;
    std::mutex mutex;
    std::condition_variable clicked;
    std::vector<TrayClick> clicks;
    // The test thread stands in for the main thread: work runs where it is posted.
    SniTrayHost::PostToMain post = [](std::function<void()> work) {
        work();
        return true;
    };
    SniTrayHost::PointerPosition pointer = [] { return std::pair{640.0, 480.0}; };

    void SetUp() override {
        auto started = test::SessionBus::start();
        ASSERT_TRUE(started) << started.error();
        bus.emplace(std::move(*started));
        env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    std::function<void(const TrayClick&)> recorder() {
        return [this](const TrayClick& c) {
            std::lock_guard lock(mutex);
            clicks.push_back(c);
            clicked.notify_all();
        };
    }
    bool wait_clicks(std::size_t n) {
        std::unique_lock lock(mutex);
        return clicked.wait_for(lock, 5s, [&] { return clicks.size() >= n; });
    }
};

TEST_F(SniTray, RegistersAndTurnsActivateAndContextMenuIntoClicks) {
    auto watcher = test::StatusNotifierWatcher::start(bus->address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    SniTrayHost host(env, post, pointer);
    auto icon = host.create_icon({"tech.tovra.softphone", "VYN Softphone", "", "tech.tovra.softphone"}, recorder());
    ASSERT_TRUE(icon) << icon.error();
    auto items = (*watcher)->items();
    ASSERT_EQ(items.size(), 1u);
    const std::string dest = "--dest " + items[0] + " --object-path /StatusNotifierItem ";

    EXPECT_NE(gdbus(bus->address(), "call --session " + dest +
                                        "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id")
                  .find("tech.tovra.softphone"),
              std::string::npos);
    gdbus(bus->address(), "call --session " + dest + "--method org.kde.StatusNotifierItem.ContextMenu 1800 1060");
    gdbus(bus->address(), "call --session " + dest + "--method org.kde.StatusNotifierItem.Activate 0 0");
    ASSERT_TRUE(wait_clicks(2));
    EXPECT_EQ(clicks[0].button, TrayClick::Button::right);
    EXPECT_EQ(clicks[0].x, 1800);
    EXPECT_EQ(clicks[0].y, 1060);
    EXPECT_EQ(clicks[1].button, TrayClick::Button::left);
    EXPECT_EQ(clicks[1].x, 640);  // (0, 0) means "where the pointer is"
    EXPECT_EQ(clicks[1].y, 480);

    ASSERT_TRUE((*icon)->set_tooltip("In a call"));
    EXPECT_NE(gdbus(bus->address(), "call --session " + dest +
                                        "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip")
                  .find("In a call"),
              std::string::npos);
    EXPECT_EQ(gdbus(bus->address(), "call --session " + dest +
                                        "--method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu")
                  .find("(<"),
              std::string::npos);  // no Menu
}

TEST_F(SniTray, NoWatcherOrNoHostIsUnavailable) {
    SniTrayHost host(env, post, pointer);
    auto none = host.create_icon({"tech.tovra.softphone", "", "", ""}, recorder());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().rfind("no StatusNotifierWatcher: ", 0), 0u) << none.error();
    auto watcher = test::StatusNotifierWatcher::start(bus->address(), false);
    ASSERT_TRUE(watcher) << watcher.error();
    auto hostless = host.create_icon({"tech.tovra.softphone", "", "", ""}, recorder());
    ASSERT_FALSE(hostless);
    EXPECT_EQ(hostless.error(), "no StatusNotifierHost is registered");
}

}  // namespace
}  // namespace vyn::desktop::platform
