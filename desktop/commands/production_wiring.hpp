#pragma once

#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Every body the command table's rows carry. The commands whose bodies live above this
// folder's floor stay unbound (they answer "Command X not found") until the desktop
// integration binds them.
CommandWiring production_wiring();

}  // namespace vyn::desktop::commands
