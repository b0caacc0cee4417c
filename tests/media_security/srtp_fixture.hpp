/*
 * Supplies key material and RTP packets with predictable bytes to the SRTP and SRTCP tests. The
 * two sets of keys differ, so one can serve each direction of a call, and the packet builder gives
 * the same bytes for the same arguments, so a test can rebuild the plain packet instead of keeping
 * it.
 */
#pragma once

#include "core/media/srtp/srtp_keys.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vyn::media::testing {

// Takes digits of either case without checking them, and drops an odd last digit: "ABC" gives the
// single byte AB.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

// The master key and salt of RFC 3711 appendix B.3.
inline account::SrtpKeyingMaterial rfc3711_material() {
  account::SrtpKeyingMaterial material;
  material.suite = account::SrtpSuite::AES_CM128_HMAC_SHA1_80;
  material.master_key = from_hex("E1D1A04BBDFB00F95C07463AF37BB78B");
  material.master_salt = from_hex("0EC675AD498AFEEBB6960B3AABE6");
  return material;
}

// The suite is left at its default here, unlike in the material above.
inline account::SrtpKeyingMaterial other_material() {
  account::SrtpKeyingMaterial material;
  material.master_key = from_hex("00112233445566778899AABBCCDDEEFF");
  material.master_salt = from_hex("A0A1A2A3A4A5A6A7A8A9AAABACAD");
  return material;
}

// A 20 ms G.711 packet: 12-byte header and 160 bytes of payload.
inline std::vector<std::uint8_t> rtp_packet(std::uint16_t sequence, std::size_t payload = 160,
                                            std::uint32_t ssrc = 0xCAFEBABE) {
  // The sequence number goes in high byte first, so 1234 becomes 04 D2. The timestamp is the same
  // in all packets.
  std::vector<std::uint8_t> packet{0x80, 0x00, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                                   0x00, 0x00, 0x03, 0x20,
                                   static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
                                   static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
  // The payload depends on the sequence number through its low byte, so neighbouring packets
  // differ in content as well as in header.
  for (std::size_t i = 0; i < payload; ++i) packet.push_back(static_cast<std::uint8_t>(i * 7 + sequence));
  return packet;
}

}  // namespace vyn::media::testing
