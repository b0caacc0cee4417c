/*
 * Forwards each desktop step of the set-up hook to the setup function of the same name, handing
 * over the host, shell and arguments kept by the HostSetup base; the class adds no state of its
 * own.
 */
#include "desktop/app/main/desktop_host_setup.hpp"

#include "desktop/setup/desktop_integration.hpp"

namespace vyn::desktop {

void DesktopHostSetup::desktop_setup() { setup::desktop_setup(host_, shell_, args_); }

void DesktopHostSetup::route_incoming_links(const std::vector<std::string>& links) {
    setup::route_incoming_links(host_, shell_, links);
}

void DesktopHostSetup::register_open_url_handler() { setup::register_open_url_handler(host_, shell_); }

std::optional<std::vector<std::string>> DesktopHostSetup::current_deep_links() {
    return setup::current_deep_links(*host_);
}

void DesktopHostSetup::ensure_launch_at_login_default() { setup::ensure_launch_at_login_default(*host_); }

}  // namespace vyn::desktop
