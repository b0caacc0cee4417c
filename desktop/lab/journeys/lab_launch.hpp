#pragma once

#include <memory>

#include "desktop/host_state/host.hpp"
#include "desktop/host_state/setup_hook_services.hpp"

namespace vyn::desktop::lab {

// Gives the set-up hook the three journey thread bodies; the hook starts one detached,
// unnamed thread per lab switch given, in the order app, outbound, inbound.
void bind_lab_journeys(SetupServices& services, const std::shared_ptr<Host>& host);

}  // namespace vyn::desktop::lab
