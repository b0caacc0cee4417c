#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

// A private desktop for window tests: an Xvfb display, its own session bus and private
// HOME and XDG folders, so no test touches the user's desktop, keyring or autostart.
class DesktopSession {
  public:
    // `screen`: Xvfb's WIDTHxHEIGHTxDEPTH.
    static std::expected<DesktopSession, std::string> start(std::string_view screen = "1280x800x24");

    // The environment a desktop program of this session runs with (WAYLAND_DISPLAY is
    // set too, so a program must choose X11 itself).
    std::vector<std::pair<std::string, std::string>> env() const;
    const std::filesystem::path& root() const { return dir_.path(); }
    const std::string& display() const { return display_; }
    const std::string& bus_address() const { return bus_address_; }

    // Runs a short X11 tool of this display (xwininfo, xprop) and returns its output.
    std::expected<std::string, std::string> run_tool(const std::vector<std::string>& argv) const;

  private:
    DesktopSession(TempDir dir, PeerProcess xvfb, PeerProcess bus, std::string display, std::string bus_address)
        : dir_(std::move(dir)),
          xvfb_(std::move(xvfb)),
          bus_(std::move(bus)),
          display_(std::move(display)),
          bus_address_(std::move(bus_address)) {}

    TempDir dir_;
    PeerProcess xvfb_;
    PeerProcess bus_;
    std::string display_;
    std::string bus_address_;
};

}  // namespace vyn::test
