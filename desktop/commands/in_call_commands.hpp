#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

Reply softphone_hold(const CommandEnv& env, CallIdArgs& args);
Reply softphone_resume(const CommandEnv& env, CallIdArgs& args);
Reply softphone_transfer(const CommandEnv& env, CallTargetArgs& args);
Reply softphone_mute(const CommandEnv& env, MuteArgs& args);
Reply softphone_dtmf(const CommandEnv& env, DtmfArgs& args);

}  // namespace vyn::desktop::commands
