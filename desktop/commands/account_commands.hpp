#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Installs the provisioned account (no REGISTER), under the automatic-update lock.
Reply softphone_configure(const CommandEnv& env, ProvisionArgs& args);
Reply softphone_register_task(const CommandEnv& env, NoArgs& args);
Reply softphone_unregister_task(const CommandEnv& env, NoArgs& args);
Reply softphone_unregister_sync(const CommandEnv& env, NoArgs& args);
// Ends everything the engine does for the account; answers null whatever the outcome.
Reply softphone_logout_task(const CommandEnv& env, NoArgs& args);
Reply softphone_registration_status_task(const CommandEnv& env, NoArgs& args);

}  // namespace vyn::desktop::commands
