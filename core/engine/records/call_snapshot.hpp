#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/call_history.hpp"
#include "core/engine/records/call_event.hpp"
#include "core/engine/records/media_security.hpp"

namespace vyn::engine {

// Progress of a transfer this side asked the far end to carry out.
enum class TransferState : std::uint8_t { pending = 0, succeeded = 1, failed = 2, timed_out = 3 };

struct TransferStatus {
    TransferState state = TransferState::pending;
    std::optional<std::uint16_t> status_code;  // only with failed

    bool operator==(const TransferStatus&) const = default;
};

// Progress of a transfer the far end asked this side to carry out.
enum class InboundTransferState : std::uint8_t { accepted = 0, dialing = 1, succeeded = 2, failed = 3 };

struct InboundTransfer {
    std::string target;
    std::optional<std::string> newCallId;
    InboundTransferState status = InboundTransferState::accepted;
    std::optional<std::uint16_t> status_code;  // only with failed
    bool attended = false;

    bool operator==(const InboundTransfer&) const = default;
};

enum class RingbackKind : std::uint8_t { none = 0, localTone = 1, earlyMedia = 2 };

using CallDirection = account::CallDirection;

// One call of the engine's call table; exactly what the front end receives for it.
struct CallSnapshot {
    std::string callId;
    std::string sipCallId;
    std::string remote;
    std::optional<std::string> displayName;
    CallDirection direction = CallDirection::outbound;
    CallState state = CallState::idle;
    bool muted = false;
    bool held = false;
    std::optional<std::string> consultCallId;
    std::optional<std::string> parentCallId;
    std::optional<TransferStatus> transferStatus;
    std::optional<InboundTransfer> inboundTransfer;
    MediaSecurityCapability mediaSecurity;
    std::optional<std::string> codec;
    std::uint64_t answeredAt = 0;
    std::uint64_t startedAt = 0;
    RingbackKind ringback = RingbackKind::none;

    bool operator==(const CallSnapshot&) const = default;
};

CallSnapshot new_call_snapshot(std::string_view call_id, std::string_view remote, CallDirection direction,
                               std::uint64_t started_at);

}  // namespace vyn::engine
