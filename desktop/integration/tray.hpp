#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/integration/desktop_host.hpp"
#include "desktop/platform/tray/tray_icon.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::integration {

inline constexpr std::string_view kTrayId = manifest::kAppIdentifier;
inline constexpr int kTrayRetryAttempts = 45;
inline constexpr std::chrono::seconds kTrayRetryPause{2};

// What the tray needs besides the host: the icon maker, the product name and the
// application log.
struct TrayContext {
    platform::TrayHost& tray_host;
    std::string product_name;
    std::function<void(std::string_view level, std::string_view message)> app_log;
    // The application icon: PNG images smallest first, and the icon theme folder it is
    // installed in (empty when unknown).
    std::vector<std::span<const std::uint8_t>> icon_pngs{};
    std::string icon_theme_path{};
};

// Stores the labels, builds the icon (main thread) and keeps it in `tray`.
std::expected<void, std::string> create_tray_icon(DesktopHost& host, TrayContext& tray, const TrayLabels& labels);

// The icon's click handler (main thread): left release shows the main window, right
// release opens the tray menu at the click point.
void on_tray_icon_event(DesktopHost& host, TrayContext& tray, const platform::TrayClick& click);

// The retry after a failed first attempt at a hidden start; runs on its own thread.
// `sleep` waits the pause between attempts (tests pass their own).
void setup_tray_with_retry(DesktopHost& host, TrayContext& tray,
                           const std::function<void(std::chrono::milliseconds)>& sleep);

// set_tray_status: call-busy flag, stored labels, the menu-state event, the tooltip.
std::expected<void, std::string> set_tray_status(DesktopHost& host, const TrayLabels& labels,
                                                 const std::function<void(bool)>& set_call_busy_flag);

}  // namespace vyn::desktop::integration
