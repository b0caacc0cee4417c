#pragma once

#include "desktop/platform/data_protection/secret_key_store.hpp"
#include "desktop/store/data_protector.hpp"
#include "desktop/store/key_file.hpp"

namespace vyn::desktop::store {

// AES-256-GCM: 12-byte random nonce, ciphertext, 16-byte tag. The 32-byte key lives in
// the Secret Service, or in a key file when no Secret Service is reachable. Reading
// tries the keyring's key, then the file's; it never makes a key. Writing uses the
// first key found and makes one only when there is none.
class AesGcmProtector final : public DataProtector {
  public:
    AesGcmProtector(platform::SecretKeyStore& keyring, KeyFile key_file)
        : keyring_(keyring), key_file_(std::move(key_file)) {}

    std::expected<std::string, std::string> protect(std::string_view plain) override;
    std::expected<std::optional<std::string>, std::string> unprotect(std::string_view sealed) override;

  private:
    platform::SecretKeyStore& keyring_;
    KeyFile key_file_;
};

}  // namespace vyn::desktop::store
