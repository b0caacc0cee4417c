#pragma once

#include <vector>

#include "desktop/platform/tray/tray_icon.hpp"

namespace vyn::desktop::platform {

// Tries each tray in turn and keeps the first that takes the icon: the
// StatusNotifierItem first, the XEmbed system tray when no watcher hosts it. When none
// does, the error names why each refused, in order, joined by "; ".
class FirstAvailableTrayHost final : public TrayHost {
  public:
    explicit FirstAvailableTrayHost(std::vector<TrayHost*> hosts) : hosts_(std::move(hosts)) {}

    std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(
        const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) override;

  private:
    std::vector<TrayHost*> hosts_;
};

}  // namespace vyn::desktop::platform
