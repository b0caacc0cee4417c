#pragma once

#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::platform {

// A release of a mouse button on the tray icon, at a point in physical screen pixels.
struct TrayClick {
    enum class Button : unsigned char { left, right };
    Button button;
    double x = 0;
    double y = 0;
};

// The notification-area icon while it exists; dropping it removes the icon.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual std::expected<void, std::string> set_tooltip(std::string_view tooltip) = 0;
    // Whether a tray shows the icon now (a panel that went away shows nothing until it,
    // or another, comes back).
    virtual bool shown() const = 0;
};

struct TrayIconLook {
    std::string id{};       // "tech.tovra.softphone"
    std::string tooltip{};  // shown on hover
    // The icon as PNG images of several sizes; the themed icon name and the theme folder
    // that holds it, for trays that prefer a name.
    std::vector<std::span<const std::uint8_t>> icon_pngs{};
    std::string icon_name{};
    std::string icon_theme_path{};
};

// Makes tray icons. The click handler runs on the main thread.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    // Fails with a text when no tray is available (no StatusNotifierWatcher with a host
    // and no system-tray manager).
    virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(
        const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) = 0;
};

}  // namespace vyn::desktop::platform
