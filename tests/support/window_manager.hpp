#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tests/support/desktop_session.hpp"
#include "tests/support/peer_process.hpp"

namespace vyn::test {

// A window manager (openbox) on a private desktop, and optionally a panel (tint2) whose
// strut takes the bottom of the screen out of the work area and whose system tray can
// take XEmbed icons. Both stop with this object.
class WindowManager {
  public:
    static std::expected<WindowManager, std::string> start(const DesktopSession& session, bool with_panel);

    // The root window's work area: x, y, width, height.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    static std::optional<Area> work_area(const DesktopSession& session);

    // Ends the panel (and with it the system tray), and starts it again.
    void stop_panel() { panel_.reset(); }
    std::expected<void, std::string> start_panel(const DesktopSession& session);

  private:
    static std::expected<PeerProcess, std::string> spawn_panel(const DesktopSession& session);

    WindowManager(PeerProcess wm, std::optional<PeerProcess> panel) : wm_(std::move(wm)), panel_(std::move(panel)) {}
    PeerProcess wm_;
    std::optional<PeerProcess> panel_;
};

}  // namespace vyn::test
