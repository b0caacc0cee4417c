#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

// The Reason keyword a decline carries: a known keyword (after trimming) as given,
// else one that follows from the status.
std::string decline_reason_keyword(const std::optional<std::string>& reason, std::uint16_t status);

Reply softphone_poll_inbound(const CommandEnv& env, PollArgs& args);
Reply softphone_incoming_ids(const CommandEnv& env, NoArgs& args);
Reply softphone_reject(const CommandEnv& env, RejectArgs& args);
Reply softphone_note_inbound(const CommandEnv& env, NoteInboundArgs& args);
Reply softphone_call_control(const CommandEnv& env, NoArgs& args);

}  // namespace vyn::desktop::commands
