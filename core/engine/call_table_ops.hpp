#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/dialog_summary.hpp"
#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// Brings the call table in line with the agent's inbound dialogs: new ringing calls
// are inserted, ended dialogs end their records. Errors inside are dropped.
void sync_call_table(EngineCore& engine, sip::SipClient& client);

// "PCMU", "PCMA" or "opus" for a session that has negotiated one of them.
std::optional<std::string> live_codec_name(const media::MediaSession& session);
std::optional<std::string> live_codec_for(EngineCore& engine, std::string_view call_id);

// A copy of the call's record with its live codec, after synchronising the table.
std::optional<CallSnapshot> call_snapshot(EngineCore& engine, std::string_view call_id);

// The call-control list: every record, refreshed with live codec, remote and display
// name, as indented JSON.
std::string serialize_call_snapshot(EngineCore& engine);

// Call-IDs of the user agent's current dialogs, in either direction and any state.
std::vector<std::string> collect_active_calls(EngineCore& engine);

// Call-IDs of inbound dialogs still ringing or incoming.
std::vector<std::string> collect_ringing_inbound_ids(EngineCore& engine);

// Stores a transfer status and publishes the updated record; "unknown call <id>".
std::expected<void, std::string> set_transfer_status(EngineCore& engine, std::string_view call_id,
                                                     TransferStatus status);

// Clears the call's consultation link and the consultation call's parent link (the
// caller holds the call-table lock).
void unlink_consult_call(CallTable& table, std::string_view call_id);

// Adds the call to the history once.
void append_call_history(EngineCore& engine, const CallSnapshot& call, account::HistoryOutcome outcome,
                         std::int64_t now);

// Moves a capture frame that arrived before the call had a session into it.
void adopt_pending_capture_frame(EngineCore& engine, std::string_view call_id, media::MediaSession& session);

}  // namespace vyn::engine
