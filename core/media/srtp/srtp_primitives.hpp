#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vyn::media::srtp_detail {

// XORs `data` with the AES-128 counter-mode key stream that starts at
// IV = (salt << 16) ^ (ssrc << 64) ^ (index << 16).
void aes_cm_xor(const std::array<std::uint8_t, 16>& cipher_key, const std::array<std::uint8_t, 14>& session_salt,
                std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> data);

// First 10 bytes of HMAC-SHA1(auth key, first ∥ second).
std::array<std::uint8_t, 10> hmac_sha1_80(const std::array<std::uint8_t, 20>& auth_key,
                                          std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// Compares without an early exit so timing says nothing about where a forged tag differs.
bool tags_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

inline std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

inline std::array<std::uint8_t, 4> u32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

}  // namespace vyn::media::srtp_detail
