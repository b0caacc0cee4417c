#include "core/media/srtp/srtp_primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace vyn::media::srtp_detail {

namespace {

struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: an implicit fetch on every packet costs more than the cipher itself.
EVP_CIPHER* aes_128_ctr() {
  static const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr));
  if (!cipher) throw std::runtime_error("AES-128-CTR is not available");
  return cipher.get();
}

EVP_MAC* hmac() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) throw std::runtime_error("HMAC is not available");
  return mac.get();
}

std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> new_hmac_sha1() {
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> made(EVP_MAC_CTX_new(hmac()));
  if (!made) throw std::runtime_error("cannot allocate a MAC context");
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(made.get(), params) != 1) throw std::runtime_error("HMAC-SHA1 is not available");
  return made;
}

// Keyed OpenSSL contexts, a few per thread (the media tasks run on the runtime's
// workers). Keying a context costs more than the packet itself and allocates, so a
// context stays keyed and only its IV or MAC state is reset per packet. A slot is
// found by its key; the least recently used one is rekeyed on a miss.
template <typename Context, std::size_t KeyLength>
struct KeyedSlot {
  std::array<std::uint8_t, KeyLength> key{};
  Context context;
  std::uint64_t last_use = 0;
  bool keyed = false;
};

template <typename Slot, std::size_t N, std::size_t KeyLength>
Slot& slot_for(std::array<Slot, N>& slots, std::uint64_t& clock, const std::array<std::uint8_t, KeyLength>& key,
               bool& hit) {
  ++clock;
  Slot* oldest = &slots[0];
  for (auto& slot : slots) {
    if (slot.keyed && slot.key == key) {
      slot.last_use = clock;
      hit = true;
      return slot;
    }
    if (slot.last_use < oldest->last_use) oldest = &slot;
  }
  hit = false;
  oldest->last_use = clock;
  return *oldest;
}

constexpr std::size_t kSlotsPerThread = 8;

using CipherSlot = KeyedSlot<std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>, 16>;
using MacSlot = KeyedSlot<std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>, 20>;

}  // namespace

void aes_cm_xor(const std::array<std::uint8_t, 16>& cipher_key, const std::array<std::uint8_t, 14>& session_salt,
                std::uint32_t ssrc, std::uint64_t index, std::span<std::uint8_t> data) {
  if (data.empty()) return;
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t i = 0; i < 14; ++i) iv[i] = session_salt[i];
  iv[4] ^= static_cast<std::uint8_t>(ssrc >> 24);
  iv[5] ^= static_cast<std::uint8_t>(ssrc >> 16);
  iv[6] ^= static_cast<std::uint8_t>(ssrc >> 8);
  iv[7] ^= static_cast<std::uint8_t>(ssrc);
  for (std::size_t k = 0; k < 6; ++k) iv[8 + k] ^= static_cast<std::uint8_t>(index >> (8 * (5 - k)));

  thread_local std::array<CipherSlot, kSlotsPerThread> slots;
  thread_local std::uint64_t clock = 0;
  bool hit = false;
  auto& slot = slot_for(slots, clock, cipher_key, hit);
  if (!slot.context) {
    slot.context.reset(EVP_CIPHER_CTX_new());
    if (!slot.context) throw std::runtime_error("cannot allocate a cipher context");
  }
  EVP_CIPHER_CTX* ctx = slot.context.get();
  const bool initialised = hit ? EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) == 1
                               : EVP_EncryptInit_ex2(ctx, aes_128_ctr(), cipher_key.data(), iv.data(), nullptr) == 1;
  if (!initialised) {
    slot.keyed = false;
    throw std::runtime_error("AES-128-CTR failed");
  }
  slot.key = cipher_key;
  slot.keyed = true;
  int written = 0;
  if (EVP_EncryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(written) != data.size()) {
    throw std::runtime_error("AES-128-CTR failed");
  }
}

std::array<std::uint8_t, 10> hmac_sha1_80(const std::array<std::uint8_t, 20>& auth_key,
                                          std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  thread_local std::array<MacSlot, kSlotsPerThread> slots;
  thread_local std::uint64_t clock = 0;
  bool hit = false;
  auto& slot = slot_for(slots, clock, auth_key, hit);
  if (!slot.context) slot.context = new_hmac_sha1();
  EVP_MAC_CTX* ctx = slot.context.get();
  // With a null key the MAC starts over under the key it already holds.
  const bool initialised = hit ? EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1
                               : EVP_MAC_init(ctx, auth_key.data(), auth_key.size(), nullptr) == 1;
  if (!initialised) {
    slot.keyed = false;
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  slot.key = auth_key;
  slot.keyed = true;
  std::array<std::uint8_t, 20> full{};
  std::size_t size = 0;
  if (EVP_MAC_update(ctx, first.data(), first.size()) != 1 || EVP_MAC_update(ctx, second.data(), second.size()) != 1 ||
      EVP_MAC_final(ctx, full.data(), &size, full.size()) != 1 || size != full.size()) {
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  std::array<std::uint8_t, 10> tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = full[i];
  return tag;
}

bool tags_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vyn::media::srtp_detail
