/*
 * Declares the command bodies that report and change the update channel and that check for,
 * download and install a release.
 */
#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// The update commands' bodies; the work itself is desktop/update's.
Reply update_settings(const CommandEnv& env, NoArgs& args);
Reply update_set_channel(const CommandEnv& env, ChannelArgs& args);
Reply update_take_receipt(const CommandEnv& env, NoArgs& args);
Reply update_download(const CommandEnv& env, NoArgs& args);
// Null when the check finds no update, which is not an error.
Reply update_check(const CommandEnv& env, UpdateCheckArgs& args);
Reply update_install(const CommandEnv& env, NoArgs& args);

}  // namespace vyn::desktop::commands
