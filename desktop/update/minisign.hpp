#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vyn::desktop::update {

inline constexpr std::string_view kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The decoded text of a minisign public-key file: the first line is skipped, the
// second is the key.
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view lines);

// The decoded text of a minisign signature file (four lines).
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view lines);

// Ed25519 over the data (or its BLAKE2b-512), then the global signature over the
// signature and the trusted comment. Minisign's own texts, without prefix.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data);

}  // namespace vyn::desktop::update
