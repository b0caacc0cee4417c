#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/shell/settled_cycle.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "manifest/asset_table.hpp"

namespace vyn::desktop::platform {

struct GtkShellConfig {
    const manifest::AssetTable* assets = nullptr;
    std::string bridge_script;
    std::string version;
    // Persistent web data (storage, cookies) and the web cache of the app views.
    std::string data_dir;
    std::string cache_dir;
    // The folder of the app's module for WebKit's web processes; empty: none is loaded.
    std::string web_process_dir;
    // The application icon as PNG images of several sizes: every window's icon.
    std::vector<std::span<const std::uint8_t>> icon_pngs;
    // A user-media request from this page address may have the devices.
    std::function<bool(std::string_view page_uri)> media_allowed;
    // The folder downloads land in.
    std::function<std::string()> download_dir;
    // A plain desktop notice for the page's notify operation.
    std::function<std::expected<void, std::string>(std::string_view title, std::string_view body)> notify;
    // Development builds only: a script evaluated in `main` once its page has loaded.
    std::optional<std::string> test_script;
    // Development builds only: WebKit's stand-in capture devices (a microphone, a camera
    // and a screen), so media requests reach the permission handler on a display with
    // no real ones.
    bool mock_capture_devices = false;
    // When the page's inbound cycle may answer itself; none: it always asks.
    std::shared_ptr<SettledCycle> settled_cycle;
};

// Initialises GTK on X11 (even when a Wayland display is present) and builds the shell;
// the error is the reason the shell cannot exist (no display, for instance).
std::expected<std::unique_ptr<WindowShell>, std::string> make_gtk_window_shell(GtkShellConfig config);

}  // namespace vyn::desktop::platform
