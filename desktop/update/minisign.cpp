/*
 * Parses minisign keys and signatures and verifies them with OpenSSL. Both readers split the text
 * into lines, decode base64 fields of a fixed length and cut them into key id, key or signature.
 * Verification then needs both signatures to hold: one over the data, one over the first signature
 * plus the trusted comment. The trusted comment is mere text until that has succeeded.
 */
#include "desktop/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/runtime/base64.hpp"
#include "desktop/update/signed_text.hpp"

namespace vyn::desktop::update {
namespace {

// Lines split at LF, a CR before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final LF adds no empty line: "a\n"
    // is one line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> decode_line(std::string_view line, std::size_t length) {
    auto bytes = runtime::decode_base64(line, {.trim_unicode_space = true});
    // The exact length is what keeps the fixed offsets used by the readers within bounds.
    if (!bytes || bytes->size() != length) return std::nullopt;
    return std::move(*bytes);
}

// Copies N bytes unchecked, so the caller must supply at least that many.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so no digest may be named, and OpenSSL offers it only as the
    // one-shot call below, with the whole message in memory.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means valid; 0 is a mismatch and a negative value an error, so a plain truth test
    // would accept errors.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    std::string digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_blake2b512(), nullptr) != 1 ||
        length != 64)
        return std::nullopt;
    return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 2) return std::unexpected(std::string(kInvalidMinisignEncoding));
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
    auto bytes = decode_line(lines[1], 42);
    if (!bytes) return std::unexpected(std::string(kInvalidMinisignEncoding));
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return std::unexpected(std::string(kUnsupportedAlgorithm));
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 4) return std::unexpected(std::string(kInvalidMinisignEncoding));
    // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
    auto signature_line = decode_line(lines[1], 74);
    auto global_line = decode_line(lines[3], 64);
    constexpr std::string_view kTrustedPrefix = "trusted comment: ";
    if (!signature_line || !global_line || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string(kInvalidMinisignEncoding));
    const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string(kUnsupportedAlgorithm));
    MinisignSignature signature;
    // The capital D alone decides whether the data is hashed before the check.
    signature.prehashed = algorithm == "ED";
    copy_into(signature.key_id, std::string_view(*signature_line).substr(2, 8));
    copy_into(signature.signature, std::string_view(*signature_line).substr(10, 64));
    // The prefix is cut off because the global signature covers only the text after it; keeping it
    // would make that check fail.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_into(signature.global_signature, *global_line);
    return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data) {
    // A matching id proves nothing by itself; it only separates a wrong key from damaged data in
    // the message.
    if (key.key_id != signature.key_id) return std::unexpected(std::string(kDifferentKey));
    // Declared outside the branch because the view passed to the check below points into it.
    std::optional<std::string> hashed;
    if (signature.prehashed) {
        hashed = blake2b512(data);
        if (!hashed) return std::unexpected(std::string(kVerificationFailed));
    }
    if (!ed25519_verify(key.key, signature.signature, hashed ? std::string_view(*hashed) : data))
        return std::unexpected(std::string(kVerificationFailed));
    // The signed message is the 64 raw signature bytes followed directly by the comment, so a
    // comment of 10 bytes gives 74. This binds the comment to this signature; one taken from
    // another release fails.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature, global))
        return std::unexpected(std::string(kVerificationFailed));
    return {};
}

}  // namespace vyn::desktop::update
