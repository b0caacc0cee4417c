#pragma once

#include <string>
#include <string_view>

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// The word a network text is logged as: itself when it is one of "online",
// "offline", "wifi", "cellular" (exactly), else "other".
std::string_view network_log_word(std::string_view text);

Reply softphone_push_payload_task(const CommandEnv& env, PushPayloadArgs& args);
Reply softphone_network_change_task(const CommandEnv& env, NetworkChangeArgs& args);

}  // namespace vyn::desktop::commands
