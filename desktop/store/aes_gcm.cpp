/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP calls. Sealing puts a random
 * nonce in front and the tag behind, so the result carries what opening needs apart from the key.
 * Opening cuts out the same pieces by their fixed lengths and returns the text once the tag has
 * matched. Failures come back as text, from OpenSSL's error queue when it has a reason.
 */
#include "desktop/store/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace vyn::desktop::store {
namespace {

// Frees the context on every way out, the early error returns included.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string openssl_reason(std::string_view fallback) {
    // Takes the oldest queued error, then empties this thread's queue so leftovers do not pass as
    // the reason for a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : std::string(fallback);
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// EVP takes int lengths; the store refuses inputs this large before they get here, but
// a caller that does not is told rather than truncated.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX - 64); }

}  // namespace

std::expected<std::string, std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes reports success with 1 alone; on anything else the zero-filled buffer is not
    // handed out.
    if (RAND_bytes(bytes(out), static_cast<int>(count)) != 1) return std::unexpected(openssl_reason("no random bytes"));
    return out;
}

std::expected<std::string, std::string> aes_gcm_seal(std::string_view key, std::string_view plain) {
    if (key.size() != kAesKeyBytes) return std::unexpected(std::string("the session key has the wrong length"));
    if (!fits_int(plain.size())) return std::unexpected(std::string("input too large"));
    // Each call needs its own nonce, because repeating one under the same key breaks GCM's secrecy
    // and its tag.
    auto nonce = random_bytes(kGcmNonceBytes);
    if (!nonce) return std::unexpected(nonce.error());

    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string out = *nonce;
    // GCM ciphertext is as long as its input: 5 bytes give 12 + 5 + 16 = 33, with the ciphertext
    // at offset 12 and the tag at 17.
    out.resize(kGcmNonceBytes + plain.size() + kGcmTagBytes);
    int written = 0, final_written = 0;
    // The nonce length must be set before the nonce is given, and the tag can be fetched only
    // after the final step. The chain stops at the first failure, a null context included.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(*nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(out) + kGcmNonceBytes, &written, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kGcmNonceBytes + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                            bytes(out) + kGcmNonceBytes + plain.size()) != 1)
        return std::unexpected(openssl_reason("encryption failed"));
    return out;
}

std::expected<std::string, std::string> aes_gcm_open(std::string_view key, std::string_view sealed) {
    if (key.size() != kAesKeyBytes) return std::unexpected(std::string("the session key has the wrong length"));
    // Must come before the subtraction below, which would wrap around on shorter input. Exactly 28
    // bytes passes and stands for an empty text.
    if (sealed.size() < kGcmNonceBytes + kGcmTagBytes)
        return std::unexpected(std::string("protected data too short"));
    if (!fits_int(sealed.size())) return std::unexpected(std::string("input too large"));
    const auto nonce = sealed.substr(0, kGcmNonceBytes);
    const auto cipher = sealed.substr(kGcmNonceBytes, sealed.size() - kGcmNonceBytes - kGcmTagBytes);
    // Copied because the control call takes a non-const pointer.
    std::string tag(sealed.substr(sealed.size() - kGcmTagBytes));

    CipherContext ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher.size(), '\0');
    int written = 0, final_written = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &written, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) != 1)
        return std::unexpected(openssl_reason("decryption failed"));
    // The tag is checked here, so the text already written to plain must not be returned before
    // this succeeds. A wrong key and altered data both fail here.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &final_written) != 1)
        return std::unexpected(openssl_reason("authentication tag mismatch"));
    return plain;
}

}  // namespace vyn::desktop::store
