/*
 * Converts STUN messages between structs and wire bytes, and supplies the helpers around that:
 * transaction ids, IPv4 address values and tolerant text decoding. Encoding builds the padded
 * attribute body first, because the header in front of it needs the body's length. Parsing checks
 * the 20-byte header, then walks the attributes up to the declared end, and copies each value out,
 * so the result does not depend on the input buffer. Attribute values stay raw here; callers fetch
 * one with find and decode it with decode_address_value or utf8_lossy. The only lasting state is
 * one random generator per thread.
 */
#include "core/media/ice/stun_message.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <random>

namespace vyn::media {

namespace {

// Network order, high byte first: 0x0103 is written as 01 03.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Does no bounds check; the caller must make sure that at + 1 lies inside the span.
std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Each byte is widened to 32 unsigned bits before the shift, since a plain byte would promote to
// signed int and a top byte of 0x80 or more would land in the sign bit. Bounds are the caller's
// duty here too.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// kStunMagicCookie in wire order. It is written into the header and also serves as the XOR mask
// for IPv4 addresses.
constexpr std::array<std::uint8_t, 4> kCookieBytes{0x21, 0x12, 0xA4, 0x42};

std::mt19937_64 seeded_generator() {
  std::array<std::uint32_t, 8> seed{};
  // RAND_bytes reports success with 1 only; otherwise the whole seed is refilled from
  // random_device.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(sizeof(seed))) != 1) {
    std::random_device device;
    for (auto& word : seed) word = device();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64(sequence);
}

}  // namespace

// The pointer refers into the attributes vector and becomes invalid when that vector changes or
// the message is destroyed.
const StunAttribute* StunMessage::find(std::uint16_t type) const {
  for (const auto& attribute : attributes) {
    if (attribute.attr_type == type) return &attribute;
  }
  return nullptr;
}

std::string Ipv4SocketAddress::address_text() const {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::string StunError::text() const {
  switch (kind) {
    case Kind::TooShort:
      return "packet too short for STUN header";
    case Kind::BadMagicCookie:
      return "invalid STUN magic cookie";
    case Kind::LengthMismatch:
      return "message length does not match buffer";
    case Kind::AttributeMalformed:
      return "attribute truncated or malformed";
    case Kind::AttributeNotFound:
      return fmt::format("attribute not found: 0x{:04x}", detail);
    case Kind::UnsupportedFamily:
      return fmt::format("unsupported address family {}", detail);
  }
  // Reached only when kind holds none of the listed values.
  return {};
}

StunTransactionId new_transaction_id() {
  thread_local std::mt19937_64 generator = seeded_generator();
  // The distribution runs on int because the standard does not allow 8-bit types as its result
  // type.
  std::uniform_int_distribution<int> byte(0, 255);
  StunTransactionId id{};
  for (auto& b : id) b = static_cast<std::uint8_t>(byte(generator));
  return id;
}

std::vector<std::uint8_t> encode_stun_message(const StunMessage& message) {
  std::vector<std::uint8_t> body;
  for (const auto& attribute : message.attributes) {
    put_u16(body, attribute.attr_type);
    // Records the length before padding. A 13-byte value is stored with length 13 and followed by
    // three zeros, so the next attribute starts on a multiple of four.
    put_u16(body, static_cast<std::uint16_t>(attribute.value.size()));
    body.insert(body.end(), attribute.value.begin(), attribute.value.end());
    while (body.size() % 4 != 0) body.push_back(0);
  }
  std::vector<std::uint8_t> out;
  out.reserve(20 + body.size());
  put_u16(out, message.message_type);
  // The header's length counts the body only, without the 20 header bytes.
  put_u16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), kCookieBytes.begin(), kCookieBytes.end());
  out.insert(out.end(), message.transaction_id.begin(), message.transaction_id.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::expected<StunMessage, StunError> parse_stun_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 20) return std::unexpected(StunError::too_short());
  // The two top bits of a STUN message are zero, so a first byte of 64 or more belongs to another
  // protocol. Both mismatches give the same error.
  if (bytes[0] >= 64 || get_u32(bytes, 4) != kStunMagicCookie) {
    return std::unexpected(StunError::bad_magic_cookie());
  }
  StunMessage message;
  message.message_type = get_u16(bytes, 0);
  message.length = get_u16(bytes, 2);
  message.magic_cookie = kStunMagicCookie;
  const std::size_t end = 20 + std::size_t{message.length};
  // Only a buffer that is too short is refused; bytes after the declared end are ignored.
  if (end > bytes.size()) return std::unexpected(StunError::length_mismatch());
  std::copy(bytes.begin() + 8, bytes.begin() + 20, message.transaction_id.begin());

  std::size_t at = 20;
  // An attribute header takes four bytes, so one to three leftover bytes end the loop without an
  // error.
  while (at + 4 <= end) {
    const std::uint16_t type = get_u16(bytes, at);
    const std::size_t value_length = get_u16(bytes, at + 2);
    const std::size_t value_start = at + 4;
    // Compares with the declared end rather than the buffer size, so a value cannot reach into
    // bytes behind the message.
    if (value_start + value_length > end) return std::unexpected(StunError::attribute_malformed());
    message.attributes.push_back(
        {type, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(value_start),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(value_start + value_length))});
    // Rounds up to the next multiple of four: a 13-byte value advances by 16. If the last
    // attribute lacks its padding, this moves past the end and the loop simply stops.
    at = value_start + (value_length + 3) / 4 * 4;
  }
  return message;
}

// Layout is a zero byte, family 1 for IPv4, then port and address, both masked with the cookie.
// Port 3478 is 0x0D96, and XOR with 0x2112 gives 0x2C84.
std::array<std::uint8_t, 8> xor_address_value(const Ipv4SocketAddress& address) {
  const std::uint16_t port = address.port ^ 0x2112;
  return {0x00,
          0x01,
          static_cast<std::uint8_t>(port >> 8),
          static_cast<std::uint8_t>(port),
          static_cast<std::uint8_t>(address.address[0] ^ kCookieBytes[0]),
          static_cast<std::uint8_t>(address.address[1] ^ kCookieBytes[1]),
          static_cast<std::uint8_t>(address.address[2] ^ kCookieBytes[2]),
          static_cast<std::uint8_t>(address.address[3] ^ kCookieBytes[3])};
}

std::expected<Ipv4SocketAddress, AddressDecodeError> decode_address_value(std::span<const std::uint8_t> value,
                                                                          bool undo_xor) {
  if (value.size() < 8) return std::unexpected(AddressDecodeError{AddressDecodeFailure::Short, 0});
  // The family is checked before the address is read, because other families have a different
  // length; IPv6 values end here with their family byte reported.
  if (value[1] != 1) return std::unexpected(AddressDecodeError{AddressDecodeFailure::OtherFamily, value[1]});
  Ipv4SocketAddress result;
  result.port = get_u16(value, 2);
  for (std::size_t i = 0; i < 4; ++i) result.address[i] = value[4 + i];
  if (undo_xor) {
    // XOR is its own inverse, so the masks used for encoding restore the plain values.
    result.port ^= 0x2112;
    for (std::size_t i = 0; i < 4; ++i) result.address[i] ^= kCookieBytes[i];
  }
  return result;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms. They and stray
    // continuation bytes fall to the last branch, which replaces a single byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // The narrowed range for the second byte rejects overlong forms after E0 and F0, surrogates
      // after ED, and values above U+10FFFF after F4.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal valid prefix: one replacement for the whole broken prefix.
    std::size_t taken = 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k) {
      const std::size_t at = i + 1 + k;
      const std::uint8_t lo = k == 0 ? low : 0x80;
      const std::uint8_t hi = k == 0 ? high : 0xBF;
      if (at >= bytes.size() || bytes[at] < lo || bytes[at] > hi) {
        complete = false;
        break;
      }
      ++taken;
    }
    if (complete) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), taken);
    } else {
      out += kReplacement;
    }
    // Skips only the bytes that were accepted, so the offending byte is examined again as a new
    // lead. E2 82 41 takes two bytes, gives one replacement, and then keeps the 41 as "A".
    i += taken;
  }
  return out;
}

}  // namespace vyn::media
