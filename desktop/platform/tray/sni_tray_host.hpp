#pragma once

#include <functional>
#include <memory>

#include "core/runtime/env.hpp"
#include "desktop/platform/tray/tray_icon.hpp"

namespace vyn::desktop::platform {

// Our own org.kde.StatusNotifierItem on the session bus (GDBus): Id as given, a
// tooltip, no Menu. Activate(x, y) is a left-button release, ContextMenu(x, y) a
// right-button release; a host that passes (0, 0) gets the pointer position. Bus
// calls arrive on the host's own GLib context thread and clicks are handed to the
// main thread through `post_to_main`.
class SniTrayHost final : public TrayHost {
  public:
    using PostToMain = std::function<bool(std::function<void()>)>;
    using PointerPosition = std::function<std::pair<double, double>()>;

    SniTrayHost(const runtime::Env& env, PostToMain post_to_main, PointerPosition pointer_position);
    ~SniTrayHost() override;
    SniTrayHost(const SniTrayHost&) = delete;
    SniTrayHost& operator=(const SniTrayHost&) = delete;

    // Fails when no StatusNotifierWatcher with a registered host is on the bus.
    std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(
        const TrayIconLook& look, std::function<void(const TrayClick&)> on_click) override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vyn::desktop::platform
