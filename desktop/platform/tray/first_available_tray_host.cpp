#include "desktop/platform/tray/first_available_tray_host.hpp"

namespace vyn::desktop::platform {

std::expected<std::shared_ptr<TrayIcon>, std::string> FirstAvailableTrayHost::create_icon(
    const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) {
    std::string reasons;
    for (TrayHost* host : hosts_) {
        if (host == nullptr) continue;
        auto icon = host->create_icon(look, on_click);
        if (icon) return icon;
        if (!reasons.empty()) reasons += "; ";
        reasons += icon.error();
    }
    if (reasons.empty()) reasons = "no tray";
    return std::unexpected(std::move(reasons));
}

}  // namespace vyn::desktop::platform
