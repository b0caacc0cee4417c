#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Places a call; answers the new call's id once the far end answered.
Reply softphone_dial_task(const CommandEnv& env, DialArgs& args);
Reply softphone_answer_task(const CommandEnv& env, CallIdArgs& args);
// Ends a call, or cancels the dial of a leg the front end knows only by its
// provisional id.
Reply softphone_hangup_task(const CommandEnv& env, CallIdArgs& args);
// Holds the call and dials a consultation call; answers its id.
Reply softphone_start_attended_transfer(const CommandEnv& env, CallTargetArgs& args);

}  // namespace vyn::desktop::commands
