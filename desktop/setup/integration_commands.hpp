#pragma once

#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::setup {

// Binds the desktop integration's command bodies: the global shortcuts, the pending
// links, launch at login, desktop facts and the settings pages. They find their states
// and facilities on the application handle (registered by manage_integration_states
// and desktop set-up).
void bind_integration_commands(commands::CommandWiring& wiring);

}  // namespace vyn::desktop::setup
