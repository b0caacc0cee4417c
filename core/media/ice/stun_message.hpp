/*
 * Defines the STUN vocabulary the ICE code shares: protocol numbers, the in-memory message and the
 * error values. Outgoing data is filled into a StunMessage and passed to encode_stun_message;
 * incoming bytes go through parse_stun_message and are then queried by attribute type. Address
 * attributes need a second step, as their values remain raw bytes until decode_address_value reads
 * them. Failures come back as values in std::expected, with separate error types for a broken
 * message and an unreadable address.
 */
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vyn::media {

// Fixed value in bytes 4 to 7 of every header. Its upper half, 0x2112, is also the mask for ports
// in the XOR address attributes.
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;

namespace stun_attr {
// Carries the address in plain form, unlike the two XOR variants below, so it must be decoded with
// undo_xor false.
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kLifetime = 0x000D;
inline constexpr std::uint16_t kRealm = 0x0014;
inline constexpr std::uint16_t kNonce = 0x0015;
inline constexpr std::uint16_t kXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kRequestedTransport = 0x0019;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
// Types from 0x8000 upward are optional to understand: a receiver that does not know them may skip
// them, whereas an unknown lower type in a request is an error.
inline constexpr std::uint16_t kSoftware = 0x8022;
inline constexpr std::uint16_t kFingerprint = 0x8028;
}  // namespace stun_attr

namespace stun_type {
// A success response is the request's type with 0x0100 added, so 0x0001 is answered by 0x0101 and
// 0x0003 by 0x0103.
inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingSuccess = 0x0101;
inline constexpr std::uint16_t kAllocateRequest = 0x0003;
inline constexpr std::uint16_t kAllocateSuccess = 0x0103;
}  // namespace stun_type

using StunTransactionId = std::array<std::uint8_t, 12>;

struct StunAttribute {
  std::uint16_t attr_type = 0;
  std::vector<std::uint8_t> value;  // unpadded
  bool operator==(const StunAttribute&) const = default;
};

struct StunMessage {
  std::uint16_t message_type = 0;
  std::uint16_t length = 0;  // as read; the encoder computes its own
  std::uint32_t magic_cookie = kStunMagicCookie;
  StunTransactionId transaction_id{};
  std::vector<StunAttribute> attributes;

  // First attribute of the type, or nullptr.
  const StunAttribute* find(std::uint16_t type) const;
};

// Holds plain values: the octets in reading order and the port as an ordinary number, with neither
// XOR mask nor network byte order applied.
struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  bool operator==(const Ipv4SocketAddress&) const = default;
  std::string address_text() const;
};

struct StunError {
  enum class Kind { TooShort, BadMagicCookie, LengthMismatch, AttributeMalformed, AttributeNotFound, UnsupportedFamily };
  Kind kind = Kind::TooShort;
  // Stays 0 for the kinds that have nothing to carry.
  std::uint16_t detail = 0;  // attribute type or family byte

  static StunError too_short() { return {Kind::TooShort, 0}; }
  static StunError bad_magic_cookie() { return {Kind::BadMagicCookie, 0}; }
  static StunError length_mismatch() { return {Kind::LengthMismatch, 0}; }
  static StunError attribute_malformed() { return {Kind::AttributeMalformed, 0}; }
  static StunError attribute_not_found(std::uint16_t type) { return {Kind::AttributeNotFound, type}; }
  static StunError unsupported_family(std::uint8_t family) { return {Kind::UnsupportedFamily, family}; }

  std::string text() const;
  bool operator==(const StunError&) const = default;
};

// Twelve bytes from a generator seeded once per thread from the system's secure source.
StunTransactionId new_transaction_id();

// Attributes are written in vector order, and value sizes must fit the 16-bit length fields.
std::vector<std::uint8_t> encode_stun_message(const StunMessage& message);
std::expected<StunMessage, StunError> parse_stun_message(std::span<const std::uint8_t> bytes);

// Produces the value only; the caller adds the attribute type that says which address it is.
std::array<std::uint8_t, 8> xor_address_value(const Ipv4SocketAddress& address);

enum class AddressDecodeFailure { Short, OtherFamily };
// The failure carries the family byte for OtherFamily.
struct AddressDecodeError {
  AddressDecodeFailure failure;
  std::uint8_t family = 0;
};
// Needs at least eight bytes and ignores further ones. Pass undo_xor as true for the XOR
// attributes.
std::expected<Ipv4SocketAddress, AddressDecodeError> decode_address_value(std::span<const std::uint8_t> value,
                                                                          bool undo_xor);

// Lossy UTF-8: every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vyn::media
