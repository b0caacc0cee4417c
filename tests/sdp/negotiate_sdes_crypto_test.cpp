/*
 * Feeds short SDP bodies to negotiate_sdes_crypto and checks the one audio stream it draws from
 * them: address, ports, first codec, profile and SDES key. The expected keys are built by keying()
 * from the same counting bytes that key_text() encodes into the crypto lines, so both must be
 * given matching lengths and start values. An unusable body gives an empty result, while a bad
 * crypto line leaves only the key and the tag empty. The suite name reader is tested on its own at
 * the end.
 */
#include <gtest/gtest.h>

#include "core/runtime/base64.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdes_crypto.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using account::SrtpKeyingMaterial;
using account::SrtpSuite;
using test::body;

// Gives first, first + 1 and so on. The longest run here is 44 bytes, and 30 bytes from 100 end at
// 129, so no value repeats or wraps past 255, and a key cut at the wrong offset cannot match by
// chance.
std::vector<std::uint8_t> counting_bytes(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

std::string key_text(std::size_t n, std::uint8_t first = 1) { return runtime::encode_base64(counting_bytes(n, first)); }

// Splits the bytes at key_len: with 16, 14 and first 1 the key is 1 to 16 and the salt 17 to 30.
// The last two fields stay empty, so a match also means that the reader left them empty.
SrtpKeyingMaterial keying(SrtpSuite suite, std::size_t key_len, std::size_t salt_len, std::uint8_t first = 1) {
    const auto bytes = counting_bytes(key_len + salt_len, first);
    return SrtpKeyingMaterial{suite, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(key_len)},
                              {bytes.begin() + static_cast<std::ptrdiff_t>(key_len), bytes.end()}, std::nullopt,
                              std::nullopt};
}

std::string audio_body(std::initializer_list<std::string_view> extra) {
    std::string text = body({"v=0", "c=IN IP4 192.0.2.7", "m=audio 40000 RTP/SAVP 0"});
    text += body(extra);
    return text;
}

TEST(NegotiateSdesCrypto, ReadsAddressPortCodecAndProfile) {
    const auto media = negotiate_sdes_crypto(
        body({"v=0", "c=IN IP4 192.0.2.7", "m=audio 40000 RTP/AVP 111 0 101", "a=rtpmap:111 opus/48000/2"}));
    ASSERT_TRUE(media);
    // Compares all ten fields by position. What the body does not mention must come out as no RTCP
    // address or port, no key, no tag and no mux, and of the three payload types only the first is
    // kept.
    EXPECT_EQ(*media, (NegotiatedMedia{std::nullopt, std::nullopt, "192.0.2.7", 40000, "opus", 111, false, std::nullopt, std::nullopt, false}));
}

struct CodecCase {
    const char* name;
    std::string body;
    std::string codec_name;
    std::uint8_t payload_type;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CodecChoice : public testing::TestWithParam<CodecCase> {};

// The first payload type on the last m=audio line decides. An rtpmap for that number names the
// codec; failing that, 0 and 8 have their fixed names, and 18 reads as PCMU while keeping its
// number.
TEST_P(CodecChoice, NamesTheFirstPayloadType) {
    const auto media = negotiate_sdes_crypto(GetParam().body);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->codec_name, GetParam().codec_name);
    EXPECT_EQ(media->payload_type, GetParam().payload_type);
}

// An unreadable first payload type becomes 0 and the readable 8 after it is not tried, so rtpmap:0
// names the codec G722. An rtpmap also counts when it stands before the media line, where
// parse_sdp_media ignores it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodecChoice,
    testing::Values(
        CodecCase{"StaticPcma", body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 8"}), "PCMA", 8},
        CodecCase{"StaticPcmu", body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 0"}), "PCMU", 0},
        CodecCase{"UnknownWithoutRtpmapIsPcmu", body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 18"}), "PCMU", 18},
        CodecCase{"RtpmapBeforeTheMediaLine",
                  body({"a=rtpmap:96 opus/48000/2", "c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 96"}), "opus", 96},
        CodecCase{"UnreadableFirstPayloadStandsAsZero",
                  body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP x 8", "a=rtpmap:0 G722/8000"}), "G722", 0},
        CodecCase{"FirstMatchingRtpmapWins",
                  body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 8", "a=rtpmap:8 PCMA/8000", "a=rtpmap:8 x/1"}),
                  "PCMA", 8},
        CodecCase{"EncodingWithoutSlash", body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 97", "a=rtpmap:97 iLBC"}),
                  "iLBC", 97},
        CodecCase{"SecondAudioLineReplaces",
                  body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 0", "m=audio 2 RTP/AVP 8"}), "PCMA", 8}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(NegotiateSdesCrypto, AddressTable) {
    struct Case {
        std::string body;
        std::optional<std::string> address;
    };
    // Within the session part or the audio section the last IPv4 c= line wins, and one in the
    // audio section replaces the session's. Without an IPv4 address there is no result at all,
    // even though the media line is readable.
    const Case cases[] = {
        {body({"c=IN IP4 192.0.2.1", "m=audio 1 RTP/AVP 0", "c=IN IP4 192.0.2.2"}), "192.0.2.2"},
        {body({"m=audio 1 RTP/AVP 0", "c=IN IP4 192.0.2.2", "c=IN IP4 192.0.2.3"}), "192.0.2.3"},
        {body({"c=IN IP4 192.0.2.1", "m=audio 1 RTP/AVP 0"}), "192.0.2.1"},
        // An audio-level line wins over a later session-level one written before the media line.
        {body({"c=IN IP4 192.0.2.1", "c=IN IP4 192.0.2.4", "m=audio 1 RTP/AVP 0"}), "192.0.2.4"},
        {body({"m=audio 1 RTP/AVP 0"}), std::nullopt},
        {body({"c=IN IP6 2001:db8::1", "m=audio 1 RTP/AVP 0"}), std::nullopt},
        // The video section's address is not where audio goes.
        {body({"m=audio 1 RTP/AVP 0", "c=IN IP4 192.0.2.7", "m=video 2 RTP/AVP 96", "c=IN IP4 198.51.100.9"}),
         "192.0.2.7"},
        {body({"c=IN IP4 192.0.2.1", "m=video 2 RTP/AVP 96", "c=IN IP4 198.51.100.9", "m=audio 1 RTP/AVP 0"}),
         "192.0.2.1"},
    };
    for (const auto& c : cases) {
        const auto media = negotiate_sdes_crypto(c.body);
        EXPECT_EQ(media ? std::optional(media->remote_address) : std::nullopt, c.address) << c.body;
    }
}

TEST(NegotiateSdesCrypto, BodiesThatGiveNone) {
    // Three kinds of failure: a media line without payload type or profile or with a port above
    // 65535; an rtpmap whose number is missing, unreadable or above 255; and no audio section. One
    // bad rtpmap sinks the whole body, even when the payload type in use is 0 and needs none.
    const std::string cases[] = {
        body({"c=IN IP4 1.1.1.1", "m=audio 40000 RTP/AVP"}),
        body({"c=IN IP4 1.1.1.1", "m=audio 40000"}),
        body({"c=IN IP4 1.1.1.1", "m=audio 70000 RTP/AVP 0"}),
        body({"c=IN IP4 1.1.1.1", "m=audio 40000 RTP/AVP 0", "a=rtpmap:abc PCMU/8000"}),
        body({"a=rtpmap:", "c=IN IP4 1.1.1.1", "m=audio 40000 RTP/AVP 0"}),
        body({"c=IN IP4 1.1.1.1", "m=audio 40000 RTP/AVP 0", "a=rtpmap:256 x/8000"}),
        body({"c=IN IP4 1.1.1.1", "m=video 40000 RTP/AVP 0"}),
        body({"c=IN IP4 1.1.1.1"}),
        "",
    };
    for (const auto& c : cases) {
        EXPECT_EQ(negotiate_sdes_crypto(c), std::nullopt) << c;
    }
}

TEST(NegotiateSdesCrypto, BrokenRtpmapInAVideoSectionIsNotOurs) {
    // The same rtpmap:abc makes the body fail when it stands in the audio section; under video it
    // must not count.
    EXPECT_TRUE(negotiate_sdes_crypto(
        body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/AVP 0", "m=video 2 RTP/AVP 96", "a=rtpmap:abc H264/90000"})));
}

TEST(NegotiateSdesCrypto, SavpTable) {
    // A longer profile that contains SAVP counts too, and letter case matters.
    const std::pair<std::string_view, bool> cases[] = {
        {"RTP/SAVP", true}, {"UDP/TLS/RTP/SAVPF", true}, {"RTP/savp", false}, {"RTP/AVP", false},
    };
    for (const auto& [profile, savp] : cases) {
        const auto media =
            negotiate_sdes_crypto(body({"c=IN IP4 1.1.1.1", std::string("m=audio 1 ") + std::string(profile) + " 0"}));
        ASSERT_TRUE(media);
        EXPECT_EQ(media->savp, savp) << profile;
    }
}

// Each suite needs its key and salt in full: 16 + 14 = 30 bytes for AES_CM_128, 16 + 12 = 28 for
// AEAD_AES_128 and 32 + 12 = 44 for AEAD_AES_256. One byte less (29, 27, 43) gives no key.
TEST(NegotiateSdesCrypto, KeyAndSaltLengthsPerSuite) {
    struct Case {
        std::string line;
        std::optional<SrtpKeyingMaterial> key;
    };
    // The suite name may be in lower case but inline: may not be in upper case, and the a= may be
    // absent. Text after the key, split off by | or a blank, does not change the result. The tag
    // must fit 32 bits: 4294967296 is one above the highest value and gives no key.
    const Case cases[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30),
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30) + "|2^20|1:4",
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + key_text(30),
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_32, 16, 14)},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(29), std::nullopt},
        {"a=crypto:1 AEAD_AES_128_GCM inline:" + key_text(28), keying(SrtpSuite::AEAD_AES128_GCM, 16, 12)},
        {"a=crypto:1 AEAD_AES_128_GCM inline:" + key_text(27), std::nullopt},
        {"a=crypto:1 AEAD_AES_256_GCM inline:" + key_text(44), keying(SrtpSuite::AEAD_AES256_GCM, 32, 12)},
        {"a=crypto:1 AEAD_AES_256_GCM inline:" + key_text(43), std::nullopt},
        // Extra bytes past key and salt are ignored.
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(33),
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"a=crypto:1 aes_cm_128_hmac_sha1_80 inline:" + key_text(30) + " UNENCRYPTED_SRTCP",
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30), keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30), std::nullopt},
        {"a=crypto:4294967296 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30), std::nullopt},
        {"a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key_text(30), std::nullopt},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 INLINE:" + key_text(30), std::nullopt},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80", std::nullopt},
        // 28 bytes need "==" padding; without it, or with a foreign character, no key.
        {"a=crypto:1 AEAD_AES_128_GCM inline:" + key_text(28).substr(0, 38), std::nullopt},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30).replace(5, 1, "-"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto media = negotiate_sdes_crypto(audio_body({c.line}));
        ASSERT_TRUE(media) << c.line;
        EXPECT_EQ(media->srtp, c.key) << c.line;
        // Tag and key come together or not at all: a tag without a key would name a line that
        // cannot be used.
        EXPECT_EQ(media->crypto_tag.has_value(), c.key.has_value()) << c.line;
    }
}

// The first usable AES_CM_128_HMAC_SHA1_80 line wins; only if there is none does the first usable
// line of another suite count. In the last row tag 1 has 10 bytes where 28 are needed, so tag 7 is
// chosen, ahead of 8. The start bytes differ between lines, so the key shows which line it came
// from.
TEST(NegotiateSdesCrypto, FirstUsableCryptoLineTable) {
    const auto aes80 = [](int tag, std::uint8_t first) {
        return "a=crypto:" + std::to_string(tag) + " AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30, first);
    };
    const auto gcm = [](int tag, std::uint8_t first) {
        return "a=crypto:" + std::to_string(tag) + " AEAD_AES_256_GCM inline:" + key_text(44, first);
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::uint32_t tag;
        SrtpKeyingMaterial key;
    };
    const Case cases[] = {
        {"UnusableLineIsPassedOver",
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(29), aes80(2, 100)},
         2,
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14, 100)},
        {"FirstOfTwoUsableLines", {aes80(1, 1), aes80(2, 100)}, 1, keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        // The suite we can run wins over an earlier one we cannot.
        {"Sha1_80PreferredOverEarlierAead",
         {gcm(1, 50), aes80(2, 1)},
         2,
         keying(SrtpSuite::AES_CM128_HMAC_SHA1_80, 16, 14)},
        {"OnlyOtherSuitesGiveTheFirstUsable",
         {"a=crypto:1 AEAD_AES_128_GCM inline:" + key_text(10), gcm(7, 50), gcm(8, 1)},
         7,
         keying(SrtpSuite::AEAD_AES256_GCM, 32, 12, 50)},
    };
    for (const auto& c : cases) {
        std::string text = body({"c=IN IP4 1.1.1.1", "m=audio 1 RTP/SAVP 0"});
        for (const auto& line : c.lines) {
            text += line + "\r\n";
        }
        const auto media = negotiate_sdes_crypto(text);
        ASSERT_TRUE(media) << c.name;
        EXPECT_EQ(media->crypto_tag, c.tag) << c.name;
        EXPECT_EQ(media->srtp, c.key) << c.name;
    }
}

// The video line has the preferred suite and would win if sections were mixed; the start values 9
// and 1 tell the two keys apart.
TEST(NegotiateSdesCrypto, CryptoLinesOfOtherSectionsAreNotOurs) {
    const auto media = negotiate_sdes_crypto(body(
        {"c=IN IP4 1.1.1.1", "a=crypto:9 AES_CM_128_HMAC_SHA1_32 inline:" + key_text(30, 9), "m=audio 1 RTP/SAVP 0",
         "m=video 2 RTP/SAVP 96", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_text(30)}));
    ASSERT_TRUE(media);
    // The session-level line still counts; the video one never does.
    EXPECT_EQ(media->crypto_tag, 9u);
    EXPECT_EQ(media->srtp, keying(SrtpSuite::AES_CM128_HMAC_SHA1_32, 16, 14, 9));
}

// Where the far end wants RTCP: only the audio section's a=rtcp and a=rtcp-mux count.
TEST(NegotiateSdesCrypto, RtcpAttributesTable) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::uint16_t> port;
        std::optional<std::string> address;
        bool mux;
    };
    // A port that is no number or is above 65535 is dropped without spoiling the result, and
    // rtcp-mux does not clear a port given beside it.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{"a=rtcp:40001"}, 40001, std::nullopt, false},
        {{"a=rtcp:53020 IN IP4 126.16.64.4"}, 53020, "126.16.64.4", false},
        // An IPv6 address is not one we send to; the port still holds.
        {{"a=rtcp:53020 IN IP6 2001:db8::1"}, 53020, std::nullopt, false},
        {{"a=rtcp:x"}, std::nullopt, std::nullopt, false},
        {{"a=rtcp:70000"}, std::nullopt, std::nullopt, false},
        {{"a=rtcp-mux"}, std::nullopt, std::nullopt, true},
        {{"a=rtcp:40000", "a=rtcp-mux"}, 40000, std::nullopt, true},
        // A video section's lines are not the audio stream's.
        {{"m=video 2 RTP/AVP 96", "a=rtcp:9", "a=rtcp-mux"}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string text = audio_body({});
        for (const auto& line : c.lines) text += line + "\r\n";
        const auto media = negotiate_sdes_crypto(text);
        ASSERT_TRUE(media) << text;
        EXPECT_EQ(media->remote_rtcp_port, c.port) << text;
        EXPECT_EQ(media->remote_rtcp_address, c.address) << text;
        EXPECT_EQ(media->rtcp_mux, c.mux) << text;
    }
    // At session level the attribute means nothing (it is a media attribute).
    const auto session_level = negotiate_sdes_crypto(body({"v=0", "a=rtcp:9", "a=rtcp-mux", "c=IN IP4 192.0.2.7",
                                                           "m=audio 40000 RTP/AVP 0"}));
    ASSERT_TRUE(session_level);
    // This differs from a=crypto and a=rtpmap, which also count before the media line.
    EXPECT_EQ(session_level->remote_rtcp_port, std::nullopt);
    EXPECT_FALSE(session_level->rtcp_mux);
}

TEST(ParseSrtpSuiteName, Table) {
    // Surrounding blanks and letter case do not matter, but the rest must match in full: a
    // trailing X fails, and so does the enumerator's own spelling, which lacks the underscore
    // between CM and 128.
    const std::pair<std::string_view, std::optional<SrtpSuite>> cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", SrtpSuite::AES_CM128_HMAC_SHA1_80},
        {" aes_cm_128_hmac_sha1_32\t", SrtpSuite::AES_CM128_HMAC_SHA1_32},
        {"aead_aes_128_gcm", SrtpSuite::AEAD_AES128_GCM},
        {"Aead_Aes_256_Gcm", SrtpSuite::AEAD_AES256_GCM},
        {"AES_CM128_HMAC_SHA1_80", std::nullopt},
        {"", std::nullopt},
        {"AES_CM_128_HMAC_SHA1_80X", std::nullopt},
    };
    for (const auto& [token, suite] : cases) {
        EXPECT_EQ(parse_srtp_suite_name(token), suite) << token;
    }
}

}  // namespace
}  // namespace vyn::sdp
