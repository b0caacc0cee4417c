/*
 * Starts openbox, and tint2 if asked, and returns only once each is seen to work on the desktop.
 * Both checks poll the work area that xprop reports on the root window: openbox has to publish it,
 * and the panel has to make it smaller. That is why the window manager must be ready before a
 * panel is spawned.
 */
#include "tests/support/window_manager.hpp"

#include <cstdio>

namespace vyn::test {

// Parses output such as "_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 770". With several desktops more
// numbers follow, and the first four are used. Without the property there is no " = ", so the
// result is empty.
std::optional<WindowManager::Area> WindowManager::work_area(const DesktopSession& session) {
    auto out = session.run_tool({"xprop", "-root", "_NET_WORKAREA"});
    if (!out) return std::nullopt;
    const auto eq = out->find(" = ");
    if (eq == std::string::npos) return std::nullopt;
    Area area;
    if (std::sscanf(out->c_str() + eq + 3, "%d, %d, %d, %d", &area.x, &area.y, &area.width, &area.height) != 4)
        return std::nullopt;
    return area;
}

std::expected<WindowManager, std::string> WindowManager::start(const DesktopSession& session, bool with_panel) {
    auto wm = PeerProcess::spawn({.name = "openbox",
                                  .argv = {"openbox", "--sm-disable"},
                                  .work_dir = session.root(),
                                  .log_file = session.root() / "openbox.log",
                                  .env = session.env()});
    if (!wm) return std::unexpected(wm.error());
    auto managed = wm->wait_until(
        [&] {
            // The work area is required as well as the name, because spawn_panel compares against
            // it.
            auto out = session.run_tool({"wmctrl", "-m"});
            return out && out->find("Openbox") != std::string::npos && work_area(session).has_value();
        },
        15s, "window manager");
    if (!managed) return std::unexpected(managed.error());
    if (!with_panel) return WindowManager(std::move(*wm), std::nullopt);

    auto panel = spawn_panel(session);
    if (!panel) return std::unexpected(panel.error());
    return WindowManager(std::move(*wm), std::move(*panel));
}

std::expected<PeerProcess, std::string> WindowManager::spawn_panel(const DesktopSession& session) {
    // Must be read before tint2 starts, as it is the height the panel is measured against: 800
    // before and 770 after means the strut is in place. Without a first value the wait can only
    // time out.
    const auto before = work_area(session);
    auto panel = PeerProcess::spawn({.name = "tint2",
                                     .argv = {"tint2"},
                                     .work_dir = session.root(),
                                     .log_file = session.root() / "tint2.log",
                                     .env = session.env()});
    if (!panel) return std::unexpected(panel.error());
    // The panel is up once its strut has shrunk the work area.
    auto up = panel->wait_until(
        [&] {
            const auto now = work_area(session);
            return now && before && now->height < before->height;
        },
        15s, "panel strut");
    if (!up) return std::unexpected(up.error());
    return std::move(*panel);
}

std::expected<void, std::string> WindowManager::start_panel(const DesktopSession& session) {
    // A panel that is already held is kept, so a second call does nothing until stop_panel has
    // run.
    if (panel_) return {};
    auto panel = spawn_panel(session);
    if (!panel) return std::unexpected(panel.error());
    panel_.emplace(std::move(*panel));
    return {};
}

}  // namespace vyn::test
