/*
 * Reduces a parsed Allocate response to the few values the gather needs. Success and error
 * responses take the same path: every attribute is looked up on its own, and one that is absent or
 * unreadable leaves its field empty instead of failing the whole summary. Only bytes that are not
 * a valid STUN message produce an error.
 */
#include "core/media/ice/turn_allocate_summary.hpp"

namespace vyn::media {

namespace {

// A missing attribute, a value that is too short and a family other than IPv4 all end as nullopt,
// so the cause is not kept.
std::optional<Ipv4SocketAddress> address_of(const StunAttribute* attribute, bool undo_xor) {
  if (attribute == nullptr) return std::nullopt;
  auto decoded = decode_address_value(attribute->value, undo_xor);
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::optional<std::string> text_of(const StunAttribute* attribute) {
  if (attribute == nullptr) return std::nullopt;
  return utf8_lossy(attribute->value);
}

}  // namespace

TurnAllocateSummary summarize_allocate_response(const StunMessage& message) {
  TurnAllocateSummary summary;
  // Only the first ERROR-CODE is looked at, and only when it holds class and number.
  if (const auto* error = message.find(stun_attr::kErrorCode); error != nullptr && error->value.size() >= 4) {
    // The class is the hundreds digit and the number the rest: bytes 4 and 1 give 401.
    summary.error_code = static_cast<std::uint16_t>(error->value[2] * 100 + error->value[3]);
    if (error->value.size() > 4) {
      summary.error_reason = utf8_lossy(std::span<const std::uint8_t>(error->value).subspan(4));
    }
  }
  summary.realm = text_of(message.find(stun_attr::kRealm));
  summary.nonce = text_of(message.find(stun_attr::kNonce));
  if (const auto* lifetime = message.find(stun_attr::kLifetime); lifetime != nullptr && lifetime->value.size() >= 4) {
    const auto& v = lifetime->value;
    summary.lifetime = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) |
                       std::uint32_t{v[3]};
  }
  summary.relayed = address_of(message.find(stun_attr::kXorRelayedAddress), true);
  // The plain address counts only when the XOR one is absent. An XOR attribute that fails to
  // decode leaves mapped empty, without falling back.
  if (const auto* xor_mapped = message.find(stun_attr::kXorMappedAddress); xor_mapped != nullptr) {
    summary.mapped = address_of(xor_mapped, true);
  } else {
    summary.mapped = address_of(message.find(stun_attr::kMappedAddress), false);
  }
  return summary;
}

std::expected<TurnAllocateSummary, StunError> parse_allocate_response(std::span<const std::uint8_t> bytes) {
  auto message = parse_stun_message(bytes);
  if (!message) return std::unexpected(message.error());
  return summarize_allocate_response(*message);
}

}  // namespace vyn::media
