/*
 * Derives SRTP session keys from a master key and salt and compares them with the published RFC
 * 3711 vectors. rfc_material() supplies the common input, which single tests then alter in suite,
 * length or key bytes. The checks go from one context, through the raw key stream, to the full set
 * of send and receive contexts for RTP and RTCP. They also fix the order of refusals: suite first,
 * then lengths.
 */
#include "core/media/srtp/srtp_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vyn::media {
namespace {

using account::SrtpKeyingMaterial;
using account::SrtpSuite;

// Reads two digits per byte, so "E1F9" gives 0xE1 and 0xF9. The loop condition ignores a single
// digit left at the end, and std::stoi throws if a pair does not start with a hex digit.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Copies a fixed-size array into a vector so that it can be compared with the result of hex().
template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// RFC 3711 appendix B.3.
const auto rfc_master_key = hex("E1D1A04BBDFB00F95C07463AF37BB78B");
const auto rfc_master_salt = hex("0EC675AD498AFEEBB6960B3AABE6");

SrtpKeyingMaterial rfc_material(SrtpSuite suite = SrtpSuite::AES_CM128_HMAC_SHA1_80) {
    return SrtpKeyingMaterial{suite, rfc_master_key, rfc_master_salt, std::nullopt, std::nullopt};
}

TEST(SrtpKeyDerivation, ReproducesRfc3711SessionKeys) {
    // The flag selects the stream: false derives the RTP context, true the RTCP one.
    auto context = derive_srtp_keys(rfc_material(), false);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(bytes(context->cipher_key), hex("C61E7A93744F39EE10734AFE3FF7A087"));
    EXPECT_EQ(bytes(context->session_salt), hex("30CBBC08863D8C85D49DB34A9AE1"));
    EXPECT_EQ(bytes(context->auth_key), hex("CEE518CD1F5209C74600F8D3EB46D8F445A83CD5"));
    EXPECT_EQ(context->packet_counter, 0u);
    EXPECT_EQ(context->kind, SrtpContextKind::rtp);
}

TEST(SrtpKeyDerivation, PrfKeyStreamRunsPastOneBlock) {
    // The RFC lists the authentication key stream well beyond the first block.
    std::array<std::uint8_t, 16> key{};
    // The generator takes arrays of exactly 16 and 14 bytes. std::copy does not check the
    // destination, so the vectors must not be longer than that.
    std::array<std::uint8_t, 14> salt{};
    std::copy(rfc_master_key.begin(), rfc_master_key.end(), key.begin());
    std::copy(rfc_master_salt.begin(), rfc_master_salt.end(), salt.begin());
    // Label 1 selects the RTP authentication key. The 48 bytes need three AES blocks of 16, and
    // the first 20 of them equal the auth_key in the test above, which itself crosses into the
    // second block.
    EXPECT_EQ(srtp_prf(key, salt, 1, 48),
              hex("CEE518CD1F5209C74600F8D3EB46D8F445A83CD58F0A0ACF3C34E2359E6CDBCE"
                  "E049646C43D9327AD175578EF7227098"));
}

// With a single key both directions share their contexts. RTP and RTCP still differ in cipher key,
// authentication key and salt, because the derivation uses separate labels for them.
TEST(SrtpKeyDerivation, ContextSetFromOneKey) {
    auto set = derive_srtp_contexts(rfc_material());
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->rtp_send, set->rtp_receive);
    EXPECT_EQ(set->rtcp_send, set->rtcp_receive);
    EXPECT_NE(set->rtp_send.cipher_key, set->rtcp_send.cipher_key);
    EXPECT_NE(set->rtp_send.auth_key, set->rtcp_send.auth_key);
    EXPECT_NE(set->rtp_send.session_salt, set->rtcp_send.session_salt);
    EXPECT_EQ(set->rtcp_send.kind, SrtpContextKind::rtcp);
    EXPECT_EQ(set->suite, SrtpSuite::AES_CM128_HMAC_SHA1_80);
}

// Lifetime and MKI are carried with the material but are not input to the derivation.
TEST(SrtpKeyDerivation, LifetimeAndMkiDoNotChangeTheKeys) {
    auto plain = rfc_material();
    auto decorated = rfc_material();
    decorated.lifetime_packets = 1u << 20;
    decorated.mki = std::vector<std::uint8_t>{1, 2, 3, 4};
    EXPECT_EQ(derive_srtp_contexts(plain), derive_srtp_contexts(decorated));
}

TEST(SrtpKeyDerivation, RefusesOtherSuitesBeforeLengths) {
    for (auto suite : {SrtpSuite::AES_CM128_HMAC_SHA1_32, SrtpSuite::AEAD_AES128_GCM, SrtpSuite::AEAD_AES256_GCM}) {
        auto material = rfc_material(suite);
        auto set = derive_srtp_contexts(material);
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(srtp_error_text(set.error()), "unsupported SRTP suite for session crypto");
        // An empty key would fail the length check as well, so the unchanged error shows that the
        // suite is examined first.
        material.master_key.clear();
        EXPECT_EQ(derive_srtp_keys(material, true).error(), SrtpError::UnsupportedSuite);
    }
}

TEST(SrtpKeyDerivation, RefusesWrongLengths) {
    struct Case {
        std::size_t key;
        std::size_t salt;
    };
    // The accepted lengths are exactly 16 bytes of key and 14 of salt. The cases lie one byte to
    // either side of each, plus both empty.
    for (auto c : {Case{15, 14}, Case{17, 14}, Case{16, 13}, Case{16, 15}, Case{0, 0}}) {
        SrtpKeyingMaterial material{SrtpSuite::AES_CM128_HMAC_SHA1_80, std::vector<std::uint8_t>(c.key, 7),
                                    std::vector<std::uint8_t>(c.salt, 9), std::nullopt, std::nullopt};
        auto set = derive_srtp_contexts(material);
        ASSERT_FALSE(set.has_value()) << c.key << "/" << c.salt;
        EXPECT_EQ(srtp_error_text(set.error()), "SRTP key derivation failed");
    }
}

TEST(SrtpKeyDerivation, TwoKeysPairSendWithLocalAndReceiveWithRemote) {
    auto local = rfc_material();
    auto remote = rfc_material();
    // Inverting the first byte turns 0xE1 into 0x1E, so the two sides derive different keys and a
    // mix-up of send and receive would show.
    remote.master_key[0] ^= 0xFF;
    auto set = derive_srtp_contexts(local, remote);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->rtp_send, *derive_srtp_keys(local, false));
    EXPECT_EQ(set->rtcp_send, *derive_srtp_keys(local, true));
    EXPECT_EQ(set->rtp_receive, *derive_srtp_keys(remote, false));
    EXPECT_EQ(set->rtcp_receive, *derive_srtp_keys(remote, true));

    // A salt of 13 bytes on the remote side alone refuses the complete set, although the local
    // material is still valid.
    remote.master_salt.pop_back();
    EXPECT_EQ(derive_srtp_contexts(local, remote).error(), SrtpError::KeyDerivationFailed);
}

}  // namespace
}  // namespace vyn::media
