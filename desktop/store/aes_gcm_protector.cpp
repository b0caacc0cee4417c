/*
 * Encrypts and decrypts data under a key kept in the keyring or in a key file. Writing prefers the
 * keyring's key, then an existing key file, and makes a new key when neither has one. Reading
 * tries the keys of both, since the data may have been sealed while the other one was in use.
 */
#include "desktop/store/aes_gcm_protector.hpp"

#include <atomic>
#include <vector>

#include "desktop/logs/app_log.hpp"
#include "desktop/store/aes_gcm.hpp"

namespace vyn::desktop::store {
namespace {

using platform::SecretKeyStore;

std::string encrypt_failed(std::string_view reason) { return std::string(kEncryptFailedText) + std::string(reason); }
std::string decrypt_failed(std::string_view reason) { return std::string(kDecryptFailedText) + std::string(reason); }

// Said once per process: the user stays signed in, but with a weaker home for the key.
void warn_key_file_in_use() {
    // exchange returns the old value, so one caller logs even when several threads arrive
    // together.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        logs::app_log("WARN", "secure store: no Secret Service reachable, session key kept in a key file");
}

}  // namespace

std::expected<std::string, std::string> AesGcmProtector::protect(std::string_view plain) {
    if (plain.size() >= kProtectCapacityBytes) return std::unexpected(std::string(kCapacityText));

    const auto keyring = keyring_.lookup();
    if (keyring.state == SecretKeyStore::State::found) {
        auto sealed = aes_gcm_seal(keyring.key, plain);
        if (!sealed) return std::unexpected(encrypt_failed(sealed.error()));
        return sealed;
    }

    auto file_key = key_file_.read();
    // An unreadable file is not treated as an absent one: a fresh key would not open data sealed
    // under the old key.
    if (!file_key) return std::unexpected(encrypt_failed(file_key.error()));
    std::string key;
    if (*file_key) {
        key = std::move(**file_key);
        if (keyring.state == SecretKeyStore::State::unreachable) warn_key_file_in_use();
    } else {
        auto fresh = random_bytes(kAesKeyBytes);
        if (!fresh) return std::unexpected(encrypt_failed(fresh.error()));
        key = std::move(*fresh);
        // The keyring answered but holds no key, so the new one goes there; otherwise it goes to
        // the key file. It is stored before sealing, because text sealed under a lost key could
        // not be opened again.
        if (keyring.state == SecretKeyStore::State::missing) {
            if (auto stored = keyring_.store(key); !stored) return std::unexpected(encrypt_failed(stored.error()));
        } else {
            if (auto created = key_file_.create(key); !created) return std::unexpected(encrypt_failed(created.error()));
            warn_key_file_in_use();
        }
    }
    auto sealed = aes_gcm_seal(key, plain);
    if (!sealed) return std::unexpected(encrypt_failed(sealed.error()));
    return sealed;
}

std::expected<std::optional<std::string>, std::string> AesGcmProtector::unprotect(std::string_view sealed) {
    if (sealed.size() >= kProtectCapacityBytes) return std::unexpected(std::string(kCapacityText));

    const auto keyring = keyring_.lookup();
    auto file_key = key_file_.read();
    if (!file_key) return std::unexpected(decrypt_failed(file_key.error()));

    std::vector<std::string> keys;
    // The keyring's key is tried first. If the data was sealed with the file key while the keyring
    // was unreachable, that attempt fails and the file key opens it.
    if (keyring.state == SecretKeyStore::State::found) keys.push_back(keyring.key);
    if (*file_key) {
        keys.push_back(std::move(**file_key));
        if (keyring.state == SecretKeyStore::State::unreachable) warn_key_file_in_use();
    }

    if (keys.empty()) {
        if (keyring.state == SecretKeyStore::State::missing) {
            // The keyring was reset or the key file deleted: this file can never be read
            // again, and failing would keep the user on the retry screen for good. The
            // file stays; the next write replaces it.
            logs::app_log("WARN", "secure store: session key missing, stored session ignored");
            return std::optional<std::string>{};
        }
        // The key may still exist in a keyring that cannot be reached, so this is an error and not
        // an empty result.
        return std::unexpected(decrypt_failed(keyring.reason));
    }

    std::string last_error;
    for (const auto& key : keys) {
        auto plain = aes_gcm_open(key, sealed);
        if (plain) return std::optional<std::string>(std::move(*plain));
        // With two keys that both fail, the key file's error is the one reported.
        last_error = plain.error();
    }
    return std::unexpected(decrypt_failed(last_error));
}

}  // namespace vyn::desktop::store
