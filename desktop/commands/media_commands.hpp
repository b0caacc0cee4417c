/*
 * Command bodies with one common shape: the environment and the already parsed arguments go in,
 * and one Reply comes out, failures included. Each body dereferences env.state without a check, so
 * the command's row must request the engine state.
 */
#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// Media security, per-call statistics, device choice and local-audio diagnostics.
Reply softphone_media_security_label(const CommandEnv& env, NoArgs& args);
Reply softphone_media_security_report(const CommandEnv& env, NoArgs& args);
Reply softphone_may_show_encrypted(const CommandEnv& env, NoArgs& args);
Reply softphone_srtp_report(const CommandEnv& env, NoArgs& args);
Reply softphone_install_srtp(const CommandEnv& env, InstallSrtpArgs& args);
// Statistics and audio status in one object; also sweeps ended calls.
Reply softphone_media_stats(const CommandEnv& env, CallIdArgs& args);
Reply softphone_qos_report(const CommandEnv& env, CallIdArgs& args);
Reply softphone_call_live_stats(const CommandEnv& env, CallIdArgs& args);
// Reads without the engine lock and answers null when there is no engine core or session.
Reply softphone_call_audio_levels(const CommandEnv& env, CallIdArgs& args);
Reply softphone_ringback_evidence(const CommandEnv& env, CallIdArgs& args);
Reply softphone_set_mic_gain(const CommandEnv& env, MicGainArgs& args);
Reply softphone_mic_gain(const CommandEnv& env, NoArgs& args);
Reply softphone_audio_status(const CommandEnv& env, CallIdArgs& args);
Reply softphone_audio_timing(const CommandEnv& env, CallIdArgs& args);

}  // namespace vyn::desktop::commands
