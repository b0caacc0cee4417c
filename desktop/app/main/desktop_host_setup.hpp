#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/wiring/host_setup.hpp"

namespace vyn::desktop {

// The set-up hook of the desktop binary: the host's steps with the desktop
// integration's (desktop set-up, the link intake, the hand-over listener, the links of
// this launch, launch at login). Only the binary links the integration: its toolkit
// libraries start threads of their own when they load.
class DesktopHostSetup final : public HostSetup {
  public:
    using HostSetup::HostSetup;

    void desktop_setup() override;
    bool has_desktop_integration() const override { return true; }
    void route_incoming_links(const std::vector<std::string>& links) override;
    void register_open_url_handler() override;
    std::optional<std::vector<std::string>> current_deep_links() override;
    void ensure_launch_at_login_default() override;
};

}  // namespace vyn::desktop
