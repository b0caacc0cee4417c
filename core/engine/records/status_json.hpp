#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/records/call_snapshot.hpp"
#include "core/engine/records/network_kind.hpp"
#include "core/json/writer.hpp"

namespace vyn::engine {

std::string_view transfer_state_word(TransferState state);
std::string_view inbound_transfer_state_word(InboundTransferState state);
std::string_view ringback_word(RingbackKind kind);

// Member writers: each appends one member to the object being written, in its style.
void write_network_kind_member(json::Writer& w, std::string_view key, NetworkKind kind);
void write_transfer_status_member(json::Writer& w, const TransferStatus& status);
void write_inbound_transfer_member(json::Writer& w, const InboundTransfer& transfer);
void write_media_security_member(json::Writer& w, const MediaSecurityCapability& capability);
void write_media_security_value(json::Writer& w, const MediaSecurityCapability& capability);
void write_ringback_member(json::Writer& w, RingbackKind kind);

// One call as its JSON object, with every member in the table's order.
void write_call_snapshot(json::Writer& w, const CallSnapshot& snapshot);
std::string call_snapshot_to_json(const CallSnapshot& snapshot, json::Style style);
// The call-control list: an array of snapshots, indented.
std::string call_snapshots_to_json(const std::vector<CallSnapshot>& snapshots);

}  // namespace vyn::engine
