#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/runtime/env.hpp"
#include "desktop/platform/tray/sni_tray_host.hpp"
#include "manifest/app_icon/app_icon.hpp"
#include "tests/support/dbus/session_bus.hpp"
#include "tests/support/dbus/status_notifier_watcher.hpp"
#include "tests/support/eventually.hpp"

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

// One property of the item, read over the bus as a panel reads it.
GVariant* item_property(const std::string& address, const std::string& item, const char* name) {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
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
    TrayIconLook look{.id = "tech.tovra.softphone",
                      .tooltip = "VYN Softphone",
                      .icon_name = "tech.tovra.softphone",
                      .icon_theme_path = "/home/user/.local/share/icons"};
    for (const auto& image : manifest::app_icon_images()) {
        if (image.size == 16 || image.size == 32) look.icon_pngs.push_back(image.png);
    }
    auto icon = host.create_icon(look, recorder());
    ASSERT_TRUE(icon) << icon.error();
    auto items = (*watcher)->items();
    ASSERT_EQ(items.size(), 1u);
    const std::string dest = "--dest " + items[0] + " --object-path /StatusNotifierItem ";

    // The image itself at both sizes, ARGB32 with each pixel's bytes in network order:
    // the icon's rounded tile leaves the corner clear and covers the middle.
    GVariant* pixmaps = item_property(bus->address(), items[0], "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
        const int side = i == 0 ? 16 : 32;
        EXPECT_EQ(width, side);
        EXPECT_EQ(height, side);
        gsize size = 0;
        const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        ASSERT_EQ(size, std::size_t(side * side * 4));
        EXPECT_EQ(argb[0], 0) << "corner alpha";
        const std::size_t middle = (std::size_t(side / 2) * side + side / 2) * 4;
        EXPECT_EQ(argb[middle], 255) << "middle alpha";
        g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
    for (const auto& [name, expected] : {std::pair{"IconName", "tech.tovra.softphone"},
                                         std::pair{"IconThemePath", "/home/user/.local/share/icons"}}) {
        GVariant* value = item_property(bus->address(), items[0], name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_STREQ(g_variant_get_string(value, nullptr), expected) << name;
        g_variant_unref(value);
    }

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

TEST_F(SniTray, APanelThatRestartsGetsTheItemAgainAndNoneBetweenShowsNothing) {
    auto watcher = test::StatusNotifierWatcher::start(bus->address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    SniTrayHost host(env, post, pointer);
    auto icon = host.create_icon({.id = "tech.tovra.softphone"}, recorder());
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_TRUE((*icon)->shown());
    const auto registered = (*watcher)->items();
    ASSERT_EQ(registered.size(), 1u);

    watcher->reset();
    EXPECT_TRUE(test::eventually([&] { return !(*icon)->shown(); }));
    auto restarted = test::StatusNotifierWatcher::start(bus->address(), true);
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_TRUE(test::eventually([&] { return (*restarted)->items() == registered; }));
    // The watcher lists the item when our registration arrives, before its answer reaches us.
    EXPECT_TRUE(test::eventually([&] { return (*icon)->shown(); }));
}

TEST_F(SniTray, AWatcherThatAnswersOnlyOnceItsHostRegistersGetsTheItemThen) {
    auto watcher = test::StatusNotifierWatcher::start(bus->address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    SniTrayHost host(env, post, pointer);
    auto icon = host.create_icon({.id = "tech.tovra.softphone"}, recorder());
    ASSERT_TRUE(icon) << icon.error();
    const auto registered = (*watcher)->items();
    ASSERT_EQ(registered.size(), 1u);

    watcher->reset();
    EXPECT_TRUE(test::eventually([&] { return !(*icon)->shown(); }));
    auto restarted = test::StatusNotifierWatcher::start(bus->address(), true, false);
    ASSERT_TRUE(restarted) << restarted.error();
    // The registration made as the name appears is refused.
    ASSERT_TRUE(test::eventually([&] { return (*restarted)->refused() == 1; }));
    EXPECT_FALSE((*icon)->shown());
    (*restarted)->host_registers();
    EXPECT_TRUE(test::eventually([&] { return (*restarted)->items() == registered; }));
    EXPECT_TRUE(test::eventually([&] { return (*icon)->shown(); }));
}

TEST_F(SniTray, NoWatcherOrNoHostIsUnavailable) {
    SniTrayHost host(env, post, pointer);
    auto none = host.create_icon({.id = "tech.tovra.softphone"}, recorder());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().rfind("no StatusNotifierWatcher: ", 0), 0u) << none.error();
    auto watcher = test::StatusNotifierWatcher::start(bus->address(), false);
    ASSERT_TRUE(watcher) << watcher.error();
    auto hostless = host.create_icon({.id = "tech.tovra.softphone"}, recorder());
    ASSERT_FALSE(hostless);
    EXPECT_EQ(hostless.error(), "no StatusNotifierHost is registered");
}

}  // namespace
}  // namespace vyn::desktop::platform
