#pragma once

#include "core/media/srtp/srtp_error.hpp"
#include "core/media/srtp/srtp_keys.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vyn::media {

// SRTCP index word (E flag and index) plus the 10-byte tag.
inline constexpr std::size_t kSrtcpTrailerLength = 14;

// Encrypts everything after the first 8 bytes, appends 0x80000000 | index and the tag,
// and moves the send index on. PacketTooShort below 8 bytes.
std::expected<void, SrtpError> srtcp_protect(SrtpCryptoContext& context, std::vector<std::uint8_t>& packet);

// Authenticates, decrypts in place when the E flag is set, and records the index. Returns
// the length of the RTCP compound packet (the trailer's 14 bytes follow it). Packets are
// accepted in any order.
std::expected<std::size_t, SrtpError> srtcp_unprotect(SrtpCryptoContext& context, std::span<std::uint8_t> packet);

}  // namespace vyn::media
