#include "core/media/srtp/srtp_protect.hpp"

#include "core/media/srtp/srtp_primitives.hpp"

namespace vyn::media {

using srtp_detail::read_u32;
using srtp_detail::u32_bytes;

namespace {

std::uint16_t sequence_of(std::span<const std::uint8_t> packet) {
  return static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
}

std::uint64_t srtp_index(std::uint32_t roc, std::uint16_t sequence) {
  return (std::uint64_t{roc} << 16) | sequence;
}

std::array<std::uint8_t, kSrtpTagLength> rtp_tag(const SrtpCryptoContext& context,
                                                 std::span<const std::uint8_t> authenticated, std::uint32_t roc) {
  const auto roc_bytes = u32_bytes(roc);
  return srtp_detail::hmac_sha1_80(context.auth_key, authenticated, roc_bytes);
}

}  // namespace

std::size_t rtp_header_length(std::span<const std::uint8_t> packet) {
  const std::size_t csrc_count = packet[0] & 0x0F;
  std::size_t length = 12 + 4 * csrc_count;
  if ((packet[0] & 0x10) != 0) {
    const std::size_t at = 12 + 4 * csrc_count + 2;
    length += 4 + 4 * static_cast<std::size_t>((packet[at] << 8) | packet[at + 1]);
  }
  return length;
}

std::expected<void, SrtpError> srtp_protect(SrtpCryptoContext& context, std::vector<std::uint8_t>& packet) {
  if (packet.size() < 12) return std::unexpected(SrtpError::PacketTooShort);
  const bool extension = (packet[0] & 0x10) != 0;
  if (extension && packet.size() < 16 + 4 * std::size_t{packet[0] & 0x0Fu}) {
    return std::unexpected(SrtpError::PacketTooShort);
  }
  const std::size_t header = rtp_header_length(packet);
  if (header > packet.size()) return std::unexpected(SrtpError::PacketTooShort);

  const std::uint32_t roc = context.packet_counter;
  const std::uint16_t sequence = sequence_of(packet);
  if (packet.size() > header) {
    srtp_detail::aes_cm_xor(context.cipher_key, context.session_salt, read_u32(packet, 8), srtp_index(roc, sequence),
                            std::span<std::uint8_t>(packet).subspan(header));
  }
  const auto tag = rtp_tag(context, packet, roc);
  packet.insert(packet.end(), tag.begin(), tag.end());
  if (sequence == 65535) context.packet_counter = roc + 1;
  return {};
}

std::expected<SrtpPayload, SrtpError> srtp_unprotect(SrtpCryptoContext& context, std::span<std::uint8_t> packet) {
  if (packet.size() < 12 + kSrtpTagLength) return std::unexpected(SrtpError::PacketTooShort);
  const std::size_t length = packet.size() - kSrtpTagLength;
  const auto authenticated = packet.first(length);
  const auto received_tag = packet.subspan(length);

  std::uint32_t roc = context.packet_counter;
  if (!srtp_detail::tags_equal(rtp_tag(context, authenticated, roc), received_tag)) {
    // The sender may have wrapped its sequence number with the 65535 packet lost.
    const std::uint32_t next = roc + 1;
    if (!srtp_detail::tags_equal(rtp_tag(context, authenticated, next), received_tag)) {
      return std::unexpected(SrtpError::AuthenticationFailed);
    }
    context.packet_counter = next;
    roc = next;
  }

  const bool extension = (packet[0] & 0x10) != 0;
  if (extension && length < 16 + 4 * std::size_t{packet[0] & 0x0Fu}) return std::unexpected(SrtpError::PacketTooShort);
  const std::size_t header = rtp_header_length(authenticated);
  // A header that claims more bytes than the packet holds leaves no payload to hand out.
  if (header > length) return std::unexpected(SrtpError::PacketTooShort);
  const std::uint16_t sequence = sequence_of(packet);
  if (header < length) {
    srtp_detail::aes_cm_xor(context.cipher_key, context.session_salt, read_u32(packet, 8), srtp_index(roc, sequence),
                            authenticated.subspan(header));
  }
  if (sequence == 65535) context.packet_counter = roc + 1;
  return SrtpPayload{header, length};
}

std::expected<std::size_t, SrtpError> srtp_unprotect(SrtpCryptoContext& context, std::vector<std::uint8_t>& packet) {
  auto payload = srtp_unprotect(context, std::span<std::uint8_t>(packet));
  if (!payload) {
    return std::unexpected(payload.error());
  }
  packet.resize(payload->length);
  return payload->offset;
}

}  // namespace vyn::media
