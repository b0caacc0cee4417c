/*
 * Protects and unprotects RTCP compounds in place with the keys and counter of one crypto context.
 * Sending encrypts, appends the index word, then signs everything so far; receiving undoes this in
 * reverse order. Both directions write the context's counter, so calls on the same context must
 * not overlap.
 */
#include "core/media/srtp/srtcp.hpp"

#include "core/media/srtp/srtp_primitives.hpp"

namespace vyn::media {

using srtp_detail::read_u32;

namespace {
constexpr std::uint32_t kEncryptedFlag = 0x80000000u;
constexpr std::uint32_t kIndexMask = 0x7FFFFFFFu;
constexpr std::size_t kTagLength = 10;
}  // namespace

std::expected<void, SrtpError> srtcp_protect(SrtpCryptoContext& context, std::vector<std::uint8_t>& packet) {
  if (packet.size() < 8) return std::unexpected(SrtpError::PacketTooShort);
  const std::uint32_t index = context.packet_counter & kIndexMask;
  // The first 8 bytes stay readable because the receiver needs the SSRC at offset 4 to decrypt. A
  // packet of exactly 8 bytes has nothing to encrypt.
  if (packet.size() > 8) {
    srtp_detail::aes_cm_xor(context.cipher_key, context.session_salt, read_u32(packet, 4), index,
                            std::span<std::uint8_t>(packet).subspan(8));
  }
  // Appended before the tag is computed, so the tag covers the index and the flag too.
  const auto word = srtp_detail::u32_bytes(kEncryptedFlag | index);
  packet.insert(packet.end(), word.begin(), word.end());
  const auto tag = srtp_detail::hmac_sha1_80(context.auth_key, packet, {});
  packet.insert(packet.end(), tag.begin(), tag.end());
  context.packet_counter = context.packet_counter + 1;
  return {};
}

std::expected<std::size_t, SrtpError> srtcp_unprotect(SrtpCryptoContext& context, std::span<std::uint8_t> packet) {
  // The smallest packet is 22 bytes: the clear header, the index word and the tag.
  if (packet.size() < 8 + 4 + kTagLength) return std::unexpected(SrtpError::PacketTooShort);
  const std::size_t authenticated_length = packet.size() - kTagLength;
  // Checked before decryption, so a packet that fails leaves both the buffer and the counter
  // unchanged.
  const auto tag = srtp_detail::hmac_sha1_80(context.auth_key, packet.first(authenticated_length), {});
  if (!srtp_detail::tags_equal(tag, packet.subspan(authenticated_length))) {
    return std::unexpected(SrtpError::AuthenticationFailed);
  }
  const std::size_t rtcp_length = packet.size() - kSrtcpTrailerLength;
  // In a 50-byte packet the word is at 36 and the tag at 40.
  const std::uint32_t word = read_u32(packet, rtcp_length);
  const std::uint32_t index = word & kIndexMask;
  if ((word & kEncryptedFlag) != 0 && rtcp_length > 8) {
    srtp_detail::aes_cm_xor(context.cipher_key, context.session_salt, read_u32(packet, 4), index,
                            packet.subspan(8, rtcp_length - 8));
  }
  context.packet_counter = index + 1;
  return rtcp_length;
}

}  // namespace vyn::media
