/*
 * Holds the outcome of one Allocate exchange as optional fields, where an empty field means the
 * response had no usable value. The message type is not kept, so callers tell success from refusal
 * by relayed and error_code.
 */
#pragma once

#include "core/media/ice/stun_message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vyn::media {

// What the ICE agent keeps of a TURN Allocate response.
struct TurnAllocateSummary {
  std::optional<std::uint16_t> error_code;
  std::optional<std::string> error_reason;
  std::optional<std::string> realm;
  std::optional<std::string> nonce;
  // In seconds, as granted by the server.
  std::optional<std::uint32_t> lifetime;
  std::optional<Ipv4SocketAddress> relayed;
  std::optional<Ipv4SocketAddress> mapped;
  bool operator==(const TurnAllocateSummary&) const = default;
};

TurnAllocateSummary summarize_allocate_response(const StunMessage& message);
std::expected<TurnAllocateSummary, StunError> parse_allocate_response(std::span<const std::uint8_t> bytes);

}  // namespace vyn::media
