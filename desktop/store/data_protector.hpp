#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::store {

// Inputs at or above 4 GiB are refused both ways, as the store's format allows.
inline constexpr std::uint64_t kProtectCapacityBytes = 4'294'967'296ULL;
inline constexpr std::string_view kCapacityText = "session exceeds DPAPI capacity";
inline constexpr std::string_view kEncryptFailedText = "DPAPI encryption failed: ";
inline constexpr std::string_view kDecryptFailedText = "DPAPI decryption failed: ";

// Turns the session document into bytes only this user can turn back, and back again.
class DataProtector {
  public:
    virtual ~DataProtector() = default;
    virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;
    // No value (and no error) when the key that protected the bytes is gone for good,
    // so the stored bytes can never be read again and count as no session.
    virtual std::expected<std::optional<std::string>, std::string> unprotect(std::string_view sealed) = 0;
};

}  // namespace vyn::desktop::store
