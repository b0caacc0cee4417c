#pragma once

#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::setup {

// Binds the desktop integration's command bodies: the global shortcuts, the pending
// links, launch at login, desktop facts and the settings pages. They use the Host's
// parts that make_integration_parts and desktop set-up make.
void bind_integration_commands(commands::CommandWiring& wiring);

}  // namespace vyn::desktop::setup
