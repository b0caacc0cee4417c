/*
 * Converts between RTP datagrams and header fields without allocating. Parsing works out the full
 * header length first, then reads the fixed fields and narrows the payload to a view without
 * padding. Writing fills the fixed 12-byte header in place and leaves the payload to the caller.
 */
#include "core/media/rtp_packet.hpp"

namespace vyn::media {
namespace {

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < rtp_header_size) {
    return std::nullopt;
  }
  const std::uint8_t first = datagram[0];
  if ((first >> 6) != 2) {
    return std::nullopt;
  }
  RtpPacket packet;
  packet.padding = (first & 0x20) != 0;
  packet.extension = (first & 0x10) != 0;
  const std::size_t csrc_count = first & 0x0F;
  // The four-bit count allows up to 15 CSRC entries, so the header is 12 to 72 bytes before any
  // extension.
  std::size_t header = rtp_header_size + 4 * csrc_count;
  if (packet.extension) {
    // The extension's own 4-byte header must be present before its length is read from bytes 2 and
    // 3 of it.
    if (datagram.size() < header + 4) {
      return std::nullopt;
    }
    // The length counts 32-bit words after that 4-byte header. Two CSRC entries and a length of 1
    // give 20 + 4 + 4 = 28.
    header += 4 + 4 * static_cast<std::size_t>(read16(datagram, header + 2));
  }
  // Covers the CSRC list as well as the extension body. A header that ends exactly at the
  // datagram's end is accepted with an empty payload.
  if (header > datagram.size()) {
    return std::nullopt;
  }
  packet.marker = (datagram[1] & 0x80) != 0;
  packet.payload_type = datagram[1] & 0x7F;
  packet.sequence = read16(datagram, 2);
  packet.timestamp = read32(datagram, 4);
  packet.ssrc = read32(datagram, 8);
  packet.payload = datagram.subspan(header);
  if (packet.padding && !packet.payload.empty()) {
    // The last byte is the padding length, itself included: 100 bytes ending in 4 leave 96. A
    // count larger than the payload leaves it uncut.
    const std::size_t pad = packet.payload.back();
    if (pad <= packet.payload.size()) {
      packet.payload = packet.payload.first(packet.payload.size() - pad);
    }
  }
  return packet;
}

void write_rtp_header(const RtpHeaderFields& fields, std::span<std::uint8_t> out) {
  out[0] = 0x80;
  // The mask keeps a payload type above 127 from setting the marker bit.
  out[1] = static_cast<std::uint8_t>((fields.payload_type & 0x7F) | (fields.marker ? 0x80 : 0));
  out[2] = static_cast<std::uint8_t>(fields.sequence >> 8);
  out[3] = static_cast<std::uint8_t>(fields.sequence);
  out[4] = static_cast<std::uint8_t>(fields.timestamp >> 24);
  out[5] = static_cast<std::uint8_t>(fields.timestamp >> 16);
  out[6] = static_cast<std::uint8_t>(fields.timestamp >> 8);
  out[7] = static_cast<std::uint8_t>(fields.timestamp);
  out[8] = static_cast<std::uint8_t>(fields.ssrc >> 24);
  out[9] = static_cast<std::uint8_t>(fields.ssrc >> 16);
  out[10] = static_cast<std::uint8_t>(fields.ssrc >> 8);
  out[11] = static_cast<std::uint8_t>(fields.ssrc);
}

}  // namespace vyn::media
