// Bodies captured from real far ends (baresip, sipp) on loopback, read by both readers.

#include <gtest/gtest.h>

#include "core/runtime/base64.hpp"
#include "core/runtime/clock.hpp"
#include "core/sdp/answer_description.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/session_description.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {


// What one captured body must read as. The lists follow the order of the payload types on the m=
// line, since the test compares them position by position and takes the front entry as the codec
// that negotiate_sdes_crypto has to pick.
struct Capture {
    const char* file;
    std::uint16_t port;
    const char* profile;
    std::vector<std::uint8_t> payload_types;
    std::vector<VoiceCodec> kinds;
    const char* codec_name;
    const char* key_params;  // empty: no key
};

// gtest finds this by argument-dependent lookup when a row fails; without it the message would
// show the struct's raw bytes.
void PrintTo(const Capture& c, std::ostream* os) { *os << c.file; }

class CapturedBody : public testing::TestWithParam<Capture> {};

TEST_P(CapturedBody, BothReadersAgree) {
    const auto& c = GetParam();
    const auto text = test::read_data_file(std::string("captured/") + c.file);
    ASSERT_FALSE(text.empty());

    const auto media = parse_sdp_media(text);
    EXPECT_EQ(media.connection_address, "127.0.0.1");
    EXPECT_EQ(media.media_port, c.port);
    EXPECT_EQ(media.profile, c.profile);
    std::vector<std::uint8_t> pts;
    std::vector<VoiceCodec> kinds;
    for (const auto& codec : media.codecs) {
        pts.push_back(codec.payload_type);
        kinds.push_back(codec.kind);
    }
    EXPECT_EQ(pts, c.payload_types);
    EXPECT_EQ(kinds, c.kinds);

    const auto negotiated = negotiate_sdes_crypto(text);
    ASSERT_TRUE(negotiated);
    EXPECT_EQ(negotiated->remote_address, "127.0.0.1");
    EXPECT_EQ(negotiated->remote_port, c.port);
    EXPECT_EQ(negotiated->payload_type, c.payload_types.front());
    EXPECT_EQ(negotiated->codec_name, c.codec_name);
    // savp follows the profile and not the presence of a key: the two srtp_optional answers and
    // baresip_offer_srtp carry a key under RTP/AVP, so they must read as false here with srtp set
    // below.
    EXPECT_EQ(negotiated->savp, std::string_view(c.profile) == "RTP/SAVP");
    if (std::string_view(c.key_params).empty()) {
        EXPECT_FALSE(negotiated->srtp);
    } else {
        ASSERT_TRUE(negotiated->srtp);
        // Key first, then salt, is the order inside the inline text. The rows' 40 characters stand
        // for 30 bytes, which base64 writes without padding, so joining the two parts and encoding
        // them again must give the captured text exactly.
        auto bytes = negotiated->srtp->master_key;
        bytes.insert(bytes.end(), negotiated->srtp->master_salt.begin(), negotiated->srtp->master_salt.end());
        EXPECT_EQ(runtime::encode_base64(bytes), c.key_params);
        EXPECT_EQ(negotiated->crypto_tag, 1u);
    }
}

// The answers list payload type 8 before 0 and the offers 0 before 8, so Pcma and Pcmu swap places
// between this list and kBaresipOffer. The order has to stay paired with payload_types.
const auto kG711Answer = std::vector<VoiceCodec>{VoiceCodec::Pcma, VoiceCodec::Pcmu, VoiceCodec::TelephoneEvent};
const auto kOpusAnswer =
    std::vector<VoiceCodec>{VoiceCodec::Opus, VoiceCodec::Pcma, VoiceCodec::Pcmu, VoiceCodec::TelephoneEvent};
const auto kBaresipOffer =
    std::vector<VoiceCodec>{VoiceCodec::Opus, VoiceCodec::Pcmu, VoiceCodec::Pcma, VoiceCodec::TelephoneEvent};

// The hold answer has no payload type 0, so its kinds are written out in the row.
INSTANTIATE_TEST_SUITE_P(
    Files, CapturedBody,
    testing::Values(
        Capture{"baresip_answer_cleartext_g711.sdp", 12254, "RTP/AVP", {8, 0, 101}, kG711Answer, "PCMA", ""},
        Capture{"baresip_answer_cleartext_opus.sdp", 10716, "RTP/AVP", {111, 8, 0, 101}, kOpusAnswer, "opus", ""},
        Capture{"baresip_answer_sdes_srtp_g711.sdp", 17096, "RTP/SAVP", {8, 0, 101}, kG711Answer, "PCMA",
                "fX0ncgQ6fq3dZoHgzV0GmlVzAoNXPGxU/34yeynK"},
        Capture{"baresip_answer_sdes_srtp_opus.sdp", 11364, "RTP/SAVP", {111, 8, 0, 101}, kOpusAnswer, "opus",
                "TR421xCn7ikMWujAZHjRt6xhktlkjT7wb2KW4bYs"},
        Capture{"baresip_answer_sdes_srtp_optional_g711.sdp", 43416, "RTP/AVP", {8, 0, 101}, kG711Answer, "PCMA",
                "gBXGhv8AIl0W5cyrAROg/g/U8VvsdyMbKWCjWzmW"},
        Capture{"baresip_answer_sdes_srtp_optional_opus.sdp", 28076, "RTP/AVP", {111, 8, 0, 101}, kOpusAnswer,
                "opus", "Z0XmxM6smbS5Ltnyc5rbzLN+Y5OBmVBRcnn8l78b"},
        Capture{"baresip_answer_hold.sdp", 38968, "RTP/SAVP", {8, 101},
                {VoiceCodec::Pcma, VoiceCodec::TelephoneEvent}, "PCMA", "jVQrJOA+we+flnD6lFyb8+25tZOpzXfEX8xbmuOb"},
        Capture{"baresip_offer_cleartext.sdp", 3694, "RTP/AVP", {96, 0, 8, 101}, kBaresipOffer, "opus", ""},
        Capture{"baresip_offer_srtp.sdp", 25762, "RTP/AVP", {96, 0, 8, 101}, kBaresipOffer, "opus",
                "oiDBNtcEraCKm3R4XXcxntWKWqJcbuXW1yyz2nHH"},
        Capture{"baresip_offer_srtp_mand.sdp", 18526, "RTP/SAVP", {96, 0, 8, 101}, kBaresipOffer, "opus",
                "MHmtYPBSBH1KYhjM5BulO8L1tX5iWRp7l86b9nNW"},
        Capture{"sipp_uac_offer.sdp", 47200, "RTP/AVP", {0}, {VoiceCodec::Pcmu}, "PCMU", ""},
        Capture{"sipp_uas_answer.sdp", 37167, "RTP/AVP", {0}, {VoiceCodec::Pcmu}, "PCMU", ""}),
    [](const testing::TestParamInfo<Capture>& info) {
        // Generated test names may hold only letters, digits and underscores, so the extension is
        // cut off at the first dot: sipp_uac_offer.sdp becomes sipp_uac_offer. Two files that
        // differ only after the dot would clash.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        return name;
    });

TEST(CapturedBody, AnswerToBaresipsOfferUsesItsNumbers) {
    runtime::ManualClock clock{runtime::MonotonicClock::time_point{},
                               runtime::WallTime{std::chrono::seconds{1'700'000'000}}};
    // Declared after the clock it is built on, so it is destroyed first.
    runtime::ScopedClock scoped{clock};
    const auto offer = parse_sdp_media(test::read_data_file("captured/baresip_offer_srtp_mand.sdp"));
    const auto negotiated = negotiate_sdes_crypto(test::read_data_file("captured/baresip_offer_srtp_mand.sdp"));
    // crypto_tag is dereferenced below, so both the result and the tag must be there.
    ASSERT_TRUE(negotiated && negotiated->crypto_tag);

    AnswerSource source;
    source.user_name = "1001";
    source.local_address = "127.0.0.1";
    source.local_rtp_port = 4000;
    source.mode = account::MediaSecurityMode::sdes_srtp;
    source.codec = offer.codecs.front().kind;
    source.codec_payload_type = offer.codecs.front().payload_type;
    // Relies on this offer's order 96, 0, 8, 101: the front entry is Opus with 96, the back one
    // telephone-event with 101.
    source.telephone_event_payload_type = offer.codecs.back().payload_type;
    source.crypto_tag = *negotiated->crypto_tag;
    const auto answer = answer_description(source);
    // The line breaks at both ends pin the whole media line: the far end's numbers 96 and 101 are
    // used, and its 0 and 8 are dropped.
    EXPECT_NE(answer.sdp_text.find("\r\nm=audio 4000 RTP/SAVP 96 101\r\n"), std::string::npos);
    EXPECT_NE(answer.sdp_text.find("\r\na=rtpmap:96 opus/48000/2\r\na=fmtp:96 minptime=20;"), std::string::npos);
    EXPECT_NE(answer.sdp_text.find("\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
    // Our answer reads back as what we meant.
    const auto read_back = negotiate_sdes_crypto(answer.sdp_text);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->codec_name, "opus");
    EXPECT_EQ(read_back->srtp, answer.sdes_keying);
}

TEST(CapturedBody, HoldRewritesBaresipsDirectionToTheSectionEnd) {
    const auto text = test::read_data_file("captured/baresip_offer_srtp.sdp");
    const auto held = rewrite_sdp_direction(text, kSendOnly);
    // Both checks are needed: the first shows that the old direction is gone, the second that the
    // new one stands as the last line, after ptime.
    EXPECT_EQ(held.find("a=sendrecv"), std::string::npos);
    EXPECT_TRUE(held.ends_with("a=ptime:20\r\na=sendonly\r\n")) << held;
}

}  // namespace
}  // namespace vyn::sdp
