#pragma once

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// The audio backend's device commands, on the Host's audio host.
Reply softphone_list_devices(const CommandEnv& env, NoArgs& args);
Reply softphone_audio_endpoints(const CommandEnv& env, NoArgs& args);
Reply softphone_microphone_access(const CommandEnv& env, PromptArgs& args);
// The microphone and speaker for calls: the process-wide choice, then the engine's
// device names; running calls are told.
Reply softphone_set_audio_devices(const CommandEnv& env, AudioChoiceArgs& args);
Reply softphone_set_audio_endpoints(const CommandEnv& env, AudioChoiceArgs& args);

}  // namespace vyn::desktop::commands
