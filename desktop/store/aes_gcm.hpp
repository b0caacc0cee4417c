#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::store {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// nonce || ciphertext || tag under a fresh random nonce. Errors are OpenSSL's reasons.
std::expected<std::string, std::string> aes_gcm_seal(std::string_view key, std::string_view plain);
std::expected<std::string, std::string> aes_gcm_open(std::string_view key, std::string_view sealed);

// Cryptographically random bytes.
std::expected<std::string, std::string> random_bytes(std::size_t count);

}  // namespace vyn::desktop::store
