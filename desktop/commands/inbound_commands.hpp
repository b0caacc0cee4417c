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

// The answers at once of the inbound cycle's reads (see RowAtOnce): the poll while the
// host's own inbound thread polls, and the two reads when the engine mutex is free;
// a call list that names an ended call is left to the command thread, whose sweep
// may stop that call's audio.
std::optional<Reply> softphone_poll_inbound_at_once(const CommandEnv& env, PollArgs& args);
std::optional<Reply> softphone_incoming_ids_at_once(const CommandEnv& env, NoArgs& args);
std::optional<Reply> softphone_call_control_at_once(const CommandEnv& env, NoArgs& args);

}  // namespace vyn::desktop::commands
