#include <gtest/gtest.h>

#include "core/runtime/clock.hpp"
#include "core/sdp/answer_description.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using account::MediaSecurityMode;

class AnswerDescription : public testing::Test {
protected:
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::seconds{1'700'000'123}}};
    runtime::ScopedClock scoped_{clock_};

    static AnswerSource source() {
        AnswerSource s;
        s.user_name = "1001";
        s.local_address = "10.0.0.5";
        s.local_rtp_port = 4000;
        return s;
    }
};

TEST_F(AnswerDescription, UsesTheOffersPayloadNumbers) {
    auto s = source();
    s.codec = VoiceCodec::Opus;
    s.codec_payload_type = 96;
    s.telephone_event_payload_type = 100;
    const auto answer = answer_description(s);
    EXPECT_EQ(answer.sdp_text,
              test::body({"v=0", "o=1001 700000123 700000123 IN IP4 10.0.0.5", "s=VYN-Softphone", "c=IN IP4 10.0.0.5",
                          "t=0 0", "m=audio 4000 RTP/AVP 96 100", "a=rtcp:4000", "a=sendrecv", "a=ptime:20",
                          "a=rtpmap:96 opus/48000/2",
                          "a=fmtp:96 minptime=20;useinbandfec=1;usedtx=0;stereo=0;sprop-stereo=0;maxplaybackrate=16000;"
                          "sprop-maxcapturerate=16000;maxaveragebitrate=24000",
                          "a=rtpmap:100 telephone-event/8000", "a=fmtp:100 0-15"}));
    EXPECT_EQ(answer.payload_entries, (std::vector<LocalPayloadEntry>{{96, "opus"}, {100, "telephone-event"}}));
}

TEST_F(AnswerDescription, CodecTable) {
    struct Case {
        VoiceCodec codec;
        std::uint8_t pt;
        std::optional<std::uint8_t> te;
        std::string_view media_line;
        std::string_view first_rtpmap;
    };
    const Case cases[] = {
        {VoiceCodec::Pcmu, 0, std::nullopt, "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"},
        {VoiceCodec::Pcma, 8, 101, "m=audio 4000 RTP/AVP 8 101", "a=rtpmap:8 PCMA/8000"},
        {VoiceCodec::Pcma, 8, 97, "m=audio 4000 RTP/AVP 8 97", "a=rtpmap:8 PCMA/8000"},
        {VoiceCodec::Opus, 111, std::nullopt, "m=audio 4000 RTP/AVP 111", "a=rtpmap:111 opus/48000/2"},
        // No codec of ours: only telephone-event is left to answer with.
        {VoiceCodec::Other, 96, 101, "m=audio 4000 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000"},
    };
    for (const auto& c : cases) {
        auto s = source();
        s.codec = c.codec;
        s.codec_payload_type = c.pt;
        s.telephone_event_payload_type = c.te;
        const auto text = answer_description(s).sdp_text;
        EXPECT_NE(text.find(std::string("\r\n") + std::string(c.media_line) + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("a=ptime:20\r\n") + std::string(c.first_rtpmap) + "\r\n"), std::string::npos)
            << text;
    }
}

TEST_F(AnswerDescription, TelephoneEventGoesOnTheClockItWasAnsweredWith) {
    auto s = source();
    s.codec = VoiceCodec::Opus;
    s.codec_payload_type = 96;
    s.telephone_event_payload_type = 99;
    s.telephone_event_clock_rate = 48000;
    const auto text = answer_description(s).sdp_text;
    EXPECT_NE(text.find("\r\nm=audio 4000 RTP/AVP 96 99\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\na=rtpmap:99 telephone-event/48000\r\na=fmtp:99 0-15\r\n"), std::string::npos) << text;
}

TEST_F(AnswerDescription, RepeatsOurKeyUnderTheOffersCryptoTag) {
    const std::string offer =
        test::body({"v=0", "c=IN IP4 192.0.2.7", "m=audio 40000 RTP/SAVP 0",
                    "a=crypto:1 AEAD_AES_256_GCM inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKyw=",
                    "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e"});
    const auto negotiated = negotiate_sdes_crypto(offer);
    ASSERT_TRUE(negotiated && negotiated->crypto_tag);

    account::SrtpKeyingMaterial ours;
    ours.master_key.assign(16, 0xAA);
    ours.master_salt.assign(14, 0xBB);
    auto s = source();
    s.mode = MediaSecurityMode::sdes_srtp;
    s.keying = ours;
    s.crypto_tag = *negotiated->crypto_tag;
    const auto answer = answer_description(s);
    EXPECT_EQ(answer.sdes_keying, ours);
    EXPECT_TRUE(answer.sdp_text.ends_with(
        "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:qqqqqqqqqqqqqqqqqqqqqru7u7u7u7u7u7u7u7u7\r\n"))
        << answer.sdp_text;
    EXPECT_NE(answer.sdp_text.find("m=audio 4000 RTP/SAVP 0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vyn::sdp
