#include "core/media/srtp/srtp_keys.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vyn::media {

namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

}  // namespace

std::vector<std::uint8_t> srtp_prf(const std::array<std::uint8_t, 16>& master_key,
                                   const std::array<std::uint8_t, 14>& master_salt,
                                   std::uint8_t label, std::size_t length) {
    // x = salt XOR (label << 48): with the key id's index part zero only byte 7 moves.
    std::array<std::uint8_t, 16> block{};
    std::copy(master_salt.begin(), master_salt.end(), block.begin());
    block[7] ^= label;

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, master_key.data(), nullptr) != 1) {
        throw std::runtime_error("AES-128 is not available");
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    std::vector<std::uint8_t> out;
    out.reserve(length + 16);
    for (std::uint32_t j = 0; out.size() < length; ++j) {
        block[14] = static_cast<std::uint8_t>(j >> 8);
        block[15] = static_cast<std::uint8_t>(j);
        std::array<std::uint8_t, 16> stream{};
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), stream.data(), &written, block.data(), 16) != 1 || written != 16) {
            throw std::runtime_error("AES-128 encryption failed");
        }
        out.insert(out.end(), stream.begin(), stream.end());
    }
    out.resize(length);
    return out;
}

std::expected<SrtpCryptoContext, SrtpError> derive_srtp_keys(
    const account::SrtpKeyingMaterial& material, bool rtcp) {
    if (material.suite != account::SrtpSuite::AES_CM128_HMAC_SHA1_80) {
        return std::unexpected(SrtpError::UnsupportedSuite);
    }
    if (material.master_key.size() != 16 || material.master_salt.size() != 14) {
        return std::unexpected(SrtpError::KeyDerivationFailed);
    }
    const auto key = take<16>(material.master_key);
    const auto salt = take<14>(material.master_salt);
    const std::uint8_t first_label = rtcp ? 3 : 0;

    SrtpCryptoContext context;
    const auto cipher = srtp_prf(key, salt, first_label, 16);
    const auto auth = srtp_prf(key, salt, static_cast<std::uint8_t>(first_label + 1), 20);
    const auto session_salt = srtp_prf(key, salt, static_cast<std::uint8_t>(first_label + 2), 14);
    std::copy(cipher.begin(), cipher.end(), context.cipher_key.begin());
    std::copy(auth.begin(), auth.end(), context.auth_key.begin());
    std::copy(session_salt.begin(), session_salt.end(), context.session_salt.begin());
    context.packet_counter = 0;
    context.kind = rtcp ? SrtpContextKind::rtcp : SrtpContextKind::rtp;
    return context;
}

std::expected<SrtpContextSet, SrtpError> derive_srtp_contexts(
    const account::SrtpKeyingMaterial& material) {
    return derive_srtp_contexts(material, material);
}

std::expected<SrtpContextSet, SrtpError> derive_srtp_contexts(
    const account::SrtpKeyingMaterial& local, const account::SrtpKeyingMaterial& remote) {
    SrtpContextSet set;
    auto rtp_send = derive_srtp_keys(local, false);
    if (!rtp_send) return std::unexpected(rtp_send.error());
    auto rtp_receive = derive_srtp_keys(remote, false);
    if (!rtp_receive) return std::unexpected(rtp_receive.error());
    auto rtcp_send = derive_srtp_keys(local, true);
    if (!rtcp_send) return std::unexpected(rtcp_send.error());
    auto rtcp_receive = derive_srtp_keys(remote, true);
    if (!rtcp_receive) return std::unexpected(rtcp_receive.error());
    set.rtp_send = *rtp_send;
    set.rtp_receive = *rtp_receive;
    set.rtcp_send = *rtcp_send;
    set.rtcp_receive = *rtcp_receive;
    set.suite = local.suite;
    return set;
}

}  // namespace vyn::media
