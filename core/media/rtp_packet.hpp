#pragma once

// Reading and writing RTP headers (RFC 3550).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vyn::media {

inline constexpr std::size_t rtp_header_size = 12;

// A parsed RTP packet. The payload views the bytes given to parse_rtp_packet, so the
// caller keeps them alive (the receive path parses its own copy of each datagram).
struct RtpPacket {
  std::span<const std::uint8_t> payload;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  bool marker = false;
  bool padding = false;
  bool extension = false;
};

// Nothing for a datagram that is not a readable RTP version-2 packet.
std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> datagram);

struct RtpHeaderFields {
  std::uint8_t payload_type = 0;
  bool marker = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Writes the 12-byte header (version 2, no padding, extension or CSRC) to out, which
// must hold at least rtp_header_size bytes.
void write_rtp_header(const RtpHeaderFields& fields, std::span<std::uint8_t> out);

}  // namespace vyn::media
