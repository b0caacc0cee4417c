/*
 * Writes call, transfer, ringback and media-security state into a json::Writer. The functions
 * named member emit a key and its value, so they need an open object, while
 * write_media_security_value and write_call_snapshot emit a bare value that can stand alone, in an
 * array or after a key. Two wrappers at the end create the writer and return the text for one call
 * or a list. The word functions turn enum values into the fixed strings used in that JSON.
 */
#include "core/engine/records/status_json.hpp"

namespace vyn::engine {

namespace {

// Keeps the key with null when no code is known, so a failure has status_code either way.
void write_failure_code(json::Writer& w, const std::optional<std::uint16_t>& code) {
    w.key("status_code");
    if (code) {
        w.unsigned_integer(*code);
    } else {
        w.null();
    }
}

// For fields whose key must be present even when empty; fields that vanish when absent are tested
// by the caller instead.
void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
    w.key(key);
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

}  // namespace

std::string_view transfer_state_word(TransferState state) {
    switch (state) {
        case TransferState::pending: return "pending";
        case TransferState::succeeded: return "succeeded";
        case TransferState::failed: return "failed";
        case TransferState::timed_out: return "timed_out";
    }
    // A value outside the enum is reported as a failure, not as a transfer still in progress.
    return "failed";
}

std::string_view inbound_transfer_state_word(InboundTransferState state) {
    switch (state) {
        case InboundTransferState::accepted: return "accepted";
        case InboundTransferState::dialing: return "dialing";
        case InboundTransferState::succeeded: return "succeeded";
        case InboundTransferState::failed: return "failed";
    }
    return "failed";
}

std::string_view ringback_word(RingbackKind kind) {
    switch (kind) {
        case RingbackKind::none: return "none";
        case RingbackKind::localTone: return "localTone";
        case RingbackKind::earlyMedia: return "earlyMedia";
    }
    return "none";
}

// Also used by the recovery report for its from and to members.
void write_network_kind_member(json::Writer& w, std::string_view key, NetworkKind kind) {
    w.key(key);
    w.string(network_kind_word(kind));
}

void write_transfer_status_member(json::Writer& w, const TransferStatus& status) {
    w.key("transferStatus");
    w.begin_object();
    w.key("status");
    w.string(transfer_state_word(status.state));
    // Only a failure carries status_code; a timed-out transfer has its own word and no code.
    if (status.state == TransferState::failed) {
        write_failure_code(w, status.status_code);
    }
    w.end_object();
}

void write_inbound_transfer_member(json::Writer& w, const InboundTransfer& transfer) {
    w.key("inboundTransfer");
    w.begin_object();
    w.key("target");
    w.string(transfer.target);
    w.key("attended");
    w.boolean(transfer.attended);
    w.key("status");
    w.string(inbound_transfer_state_word(transfer.status));
    if (transfer.status == InboundTransferState::failed) {
        write_failure_code(w, transfer.status_code);
    }
    // Left out entirely until a new call id exists, unlike status_code, which can be null.
    if (transfer.newCallId) {
        w.key("newCallId");
        w.string(*transfer.newCallId);
    }
    w.end_object();
}

// Writes no key, so the same object can be a whole document in media_security_capability_to_json
// or the mediaSecurity member of a call.
void write_media_security_value(json::Writer& w, const MediaSecurityCapability& capability) {
    w.begin_object();
    w.key("state");
    // The state word comes from the account module, not from media_security_label_for.
    w.string(account::media_security_mode_word(capability.state));
    w.key("turn_relay_available");
    w.boolean(capability.turn_relay_available);
    w.key("active_encryption");
    w.boolean(capability.active_encryption);
    w.key("reason");
    w.string(capability.reason);
    w.end_object();
}

void write_media_security_member(json::Writer& w, const MediaSecurityCapability& capability) {
    w.key("mediaSecurity");
    write_media_security_value(w, capability);
}

void write_ringback_member(json::Writer& w, RingbackKind kind) {
    w.key("ringback");
    w.string(ringback_word(kind));
}

// Members go out in a fixed order. Absent displayName, transferStatus, inboundTransfer and codec
// drop their keys, while consultCallId and parentCallId stay as null.
void write_call_snapshot(json::Writer& w, const CallSnapshot& s) {
    w.begin_object();
    w.key("callId");
    w.string(s.callId);
    w.key("sipCallId");
    w.string(s.sipCallId);
    w.key("remote");
    w.string(s.remote);
    if (s.displayName) {
        w.key("displayName");
        w.string(*s.displayName);
    }
    w.key("direction");
    // Any direction other than inbound is written as outbound.
    w.string(s.direction == CallDirection::inbound ? "inbound" : "outbound");
    w.key("state");
    w.string(call_state_word(s.state));
    w.key("muted");
    w.boolean(s.muted);
    w.key("held");
    w.boolean(s.held);
    write_optional_text(w, "consultCallId", s.consultCallId);
    write_optional_text(w, "parentCallId", s.parentCallId);
    if (s.transferStatus) {
        write_transfer_status_member(w, *s.transferStatus);
    }
    if (s.inboundTransfer) {
        write_inbound_transfer_member(w, *s.inboundTransfer);
    }
    write_media_security_member(w, s.mediaSecurity);
    if (s.codec) {
        w.key("codec");
        w.string(*s.codec);
    }
    w.key("answeredAt");
    w.integer(static_cast<std::int64_t>(s.answeredAt));
    w.key("startedAt");
    w.integer(static_cast<std::int64_t>(s.startedAt));
    write_ringback_member(w, s.ringback);
    w.end_object();
}

// The caller picks the style here, whereas the list version below is always indented.
std::string call_snapshot_to_json(const CallSnapshot& snapshot, json::Style style) {
    json::Writer w(style);
    write_call_snapshot(w, snapshot);
    return std::move(w).take();
}

std::string call_snapshots_to_json(const std::vector<CallSnapshot>& snapshots) {
    json::Writer w(json::Style::indented);
    w.begin_array();
    // Keeps the vector's order; an empty vector still gives a valid empty array.
    for (const auto& s : snapshots) {
        write_call_snapshot(w, s);
    }
    w.end_array();
    return std::move(w).take();
}

}  // namespace vyn::engine
