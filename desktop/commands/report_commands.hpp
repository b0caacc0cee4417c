/*
 * Command bodies that answer with one Reply, failures included. Each locks the engine through
 * env.state without checking the pointer, so the command's row must request the engine state
 * before the body runs.
 */
#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Engine reports and stores read or written under the engine mutex.
Reply softphone_history(const CommandEnv& env, NoArgs& args);
Reply softphone_record_history(const CommandEnv& env, EntryJsonArgs& args);
Reply softphone_network_recovery(const CommandEnv& env, NoArgs& args);
Reply softphone_voicemail(const CommandEnv& env, NoArgs& args);
Reply softphone_load_voicemail(const CommandEnv& env, MessagesJsonArgs& args);
Reply softphone_voicemail_playback(const CommandEnv& env, MessageIdArgs& args);
Reply softphone_search_directory(const CommandEnv& env, RequestJsonArgs& args);
// Also sweeps ended calls after the transfer attempt, and a sweep error takes precedence in the
// reply.
Reply softphone_complete_attended_transfer(const CommandEnv& env, CallIdArgs& args);
Reply softphone_keepalive_report(const CommandEnv& env, NoArgs& args);
Reply softphone_set_verbose_logging(const CommandEnv& env, EnabledArgs& args);
Reply softphone_verbose_logging(const CommandEnv& env, NoArgs& args);
Reply softphone_verbose_log(const CommandEnv& env, NoArgs& args);
Reply softphone_ice_path(const CommandEnv& env, NoArgs& args);
// With force_relay set, this changes the engine's TURN configuration, whether or not the live
// probe succeeds.
Reply softphone_ice_lab_gather(const CommandEnv& env, IceLabGatherArgs& args);

}  // namespace vyn::desktop::commands
