#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Inline desktop and update commands that need no engine.
Reply set_notification_labels(const CommandEnv& env, NotifyLabelsArgs& args);
Reply set_call_busy(const CommandEnv& env, BusyArgs& args);

}  // namespace vyn::desktop::commands
