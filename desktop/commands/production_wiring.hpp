#pragma once

#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Every routine this build has, and nothing else: a command whose routine has not
// landed answers "Command X not found".
CommandWiring production_wiring();

}  // namespace vyn::desktop::commands
