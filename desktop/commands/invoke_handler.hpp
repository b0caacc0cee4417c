#pragma once

#include <string>
#include <string_view>

#include "desktop/commands/invocation.hpp"

namespace vyn::desktop::commands {

// "Command X not found": the answer to a name that is not a command, or whose
// routine this build does not have.
std::string command_not_found_text(std::string_view name);

// The state-not-managed answer for a managed-state parameter.
std::string state_not_managed_text(std::string_view command, std::string_view key);

// The dispatcher: finds the command, reads its states and arguments, and runs it on
// its lane (inline on this thread, queued on "softphone-commands", or as an
// asynchronous task). Returns false, after answering "Command X not found", for a
// name that no routine answers. Runs on the shell's main thread.
bool invoke_handler(Invocation invocation);

}  // namespace vyn::desktop::commands
