#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/calls/answer_codecs.hpp"

namespace vyn::engine {
namespace {

using account::CodecPreference;
using account::MediaSecurityMode;
using sdp::VoiceCodec;

// An offer whose audio line lists `payloads`, with the given attribute lines.
std::string offer(std::string_view profile, std::string_view payloads, std::string_view attributes) {
    return fmt::format(
        "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\nt=0 0\r\n"
        "m=audio 40000 {} {}\r\n{}",
        profile, payloads, attributes);
}

const std::string kFullOffer = offer("RTP/AVP", "0 8 111 101",
                                     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                                     "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 useinbandfec=1\r\n"
                                     "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n");

const std::vector<std::string> kAllCodecs = {"PCMU", "PCMA", "opus"};

TEST(AnswerCodecs, PreferenceDecidesTheChosenCodec) {
    struct Case {
        CodecPreference preference;
        std::string name;
        std::uint8_t payload_type;
        std::optional<std::uint8_t> telephone_event;  // the offer's is at 8000 Hz only
    };
    const Case cases[] = {
        {CodecPreference::automatic, "opus", 111, std::nullopt},
        {CodecPreference::opus, "opus", 111, std::nullopt},
        {CodecPreference::g711, "PCMA", 8, 101},  // A-law ahead of mu-law, Opus left out
    };
    for (const Case& c : cases) {
        const auto plan = negotiate_answer_codecs(kAllCodecs, c.preference, MediaSecurityMode::cleartext_only, kFullOffer);
        ASSERT_TRUE(plan.codec);
        EXPECT_EQ(plan.codec->name, c.name);
        EXPECT_EQ(plan.codec->payload_type, c.payload_type);
        EXPECT_EQ(plan.payload_type, c.payload_type);
        EXPECT_TRUE(plan.negotiated);
        EXPECT_FALSE(plan.failed);
        EXPECT_EQ(plan.reason, "ok");
        ASSERT_EQ(plan.telephone_event.has_value(), c.telephone_event.has_value());
        if (c.telephone_event) {
            EXPECT_EQ(plan.telephone_event->payload_type, *c.telephone_event);
            EXPECT_EQ(plan.telephone_event->fmtp, "0-16");  // the offer's entry, copied whole
        }
        EXPECT_EQ(plan.connection_address, "192.0.2.7");
        EXPECT_EQ(plan.port, 40000);
    }
}

TEST(AnswerCodecs, TakesTheOffersPayloadTypeAndFormatParameters) {
    const auto plan = negotiate_answer_codecs(
        kAllCodecs, CodecPreference::automatic, MediaSecurityMode::cleartext_only,
        offer("RTP/AVP", "96 100", "a=rtpmap:96 opus/48000/2\r\na=fmtp:96 stereo=0\r\na=rtpmap:100 telephone-event/48000\r\n"));
    ASSERT_TRUE(plan.codec);
    EXPECT_EQ(plan.codec->kind, VoiceCodec::Opus);
    EXPECT_EQ(plan.codec->payload_type, 96);
    EXPECT_EQ(plan.codec->fmtp, "stereo=0");
    EXPECT_EQ(plan.codec->clock_rate, 48000u);
    ASSERT_TRUE(plan.telephone_event);
    EXPECT_EQ(plan.telephone_event->payload_type, 100);
}

// Events run on the audio's clock: of the offered telephone-events the answer takes the
// one whose clock is the chosen codec's, under its offered number, or none at all.
TEST(AnswerCodecs, TelephoneEventIsTheOneOnTheChosenCodecsClock) {
    const std::string events = "a=rtpmap:99 telephone-event/48000\r\na=rtpmap:100 telephone-event/16000\r\n"
                               "a=rtpmap:101 telephone-event/8000\r\n";
    struct Case {
        std::vector<std::string> codecs;
        std::string payloads;
        std::string attributes;
        std::optional<std::uint8_t> telephone_event;
    };
    const Case cases[] = {
        {{"PCMU"}, "96 0 99 100 101", "a=rtpmap:96 opus/48000/2\r\n" + events, 101},
        {{"opus"}, "96 0 99 100 101", "a=rtpmap:96 opus/48000/2\r\n" + events, 99},
        {{"PCMU"}, "0 99 100", "a=rtpmap:99 telephone-event/48000\r\na=rtpmap:100 telephone-event/16000\r\n",
         std::nullopt},
        {{"opus"}, "96 101", "a=rtpmap:96 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n", std::nullopt},
        // Nothing offered: ours, which runs at 8000 Hz.
        {{"opus"}, "96", "a=rtpmap:96 opus/48000/2\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloads);
        const auto plan = negotiate_answer_codecs(c.codecs, CodecPreference::automatic,
                                                  MediaSecurityMode::cleartext_only, offer("RTP/AVP", c.payloads, c.attributes));
        ASSERT_TRUE(plan.codec);
        ASSERT_EQ(plan.telephone_event.has_value(), c.telephone_event.has_value());
        if (c.telephone_event) {
            EXPECT_EQ(plan.telephone_event->payload_type, *c.telephone_event);
        }
    }
}

TEST(AnswerCodecs, WithoutOfferedTelephoneEventTheLocalOneIsUsed) {
    const auto plan = negotiate_answer_codecs(kAllCodecs, CodecPreference::automatic, MediaSecurityMode::cleartext_only,
                                              offer("RTP/AVP", "0", ""));
    ASSERT_TRUE(plan.codec);
    EXPECT_EQ(plan.codec->name, "PCMU");
    EXPECT_EQ(plan.codec->fmtp, std::nullopt);
    ASSERT_TRUE(plan.telephone_event);
    EXPECT_EQ(plan.telephone_event->payload_type, 101);
    EXPECT_EQ(plan.telephone_event->fmtp, "0-15");
}

TEST(AnswerCodecs, ProfileIsTheOffersUnlessCleartextOnly) {
    const std::string savp = offer("RTP/SAVP", "0", "");
    EXPECT_EQ(negotiate_answer_codecs(kAllCodecs, CodecPreference::automatic, MediaSecurityMode::sdes_srtp, savp).profile,
              "RTP/SAVP");
    const auto clear = negotiate_answer_codecs(kAllCodecs, CodecPreference::automatic, MediaSecurityMode::cleartext_only, savp);
    EXPECT_EQ(clear.profile, "RTP/AVP");
    EXPECT_EQ(clear.media_security, MediaSecurityMode::cleartext_only);
}

TEST(AnswerCodecs, Rejections) {
    struct Case {
        std::vector<std::string> codecs;
        std::string offer;
        std::string reason;
    };
    const Case cases[] = {
        {{"G722", "speex"}, kFullOffer, "no common audio codec"},
        {{}, kFullOffer, "no common audio codec"},
        {{"opus"}, kFullOffer, "no common audio codec"},  // g711 preference drops opus below
        {kAllCodecs, offer("RTP/AVP", "97 98", "a=rtpmap:97 G722/8000\r\na=rtpmap:98 speex/8000\r\n"),
         "no common audio codec"},
        {kAllCodecs, "v=0\r\ns=-\r\n", "remote offered no audio codecs"},
        {kAllCodecs, "", "remote offered no audio codecs"},
    };
    for (const Case& c : cases) {
        const auto plan = negotiate_answer_codecs(c.codecs, CodecPreference::g711, MediaSecurityMode::sdes_srtp, c.offer);
        EXPECT_TRUE(plan.failed) << c.reason;
        EXPECT_FALSE(plan.negotiated);
        EXPECT_EQ(plan.reason, c.reason);
        EXPECT_EQ(plan.profile, "RTP/AVP");
        EXPECT_FALSE(plan.codec);
        EXPECT_EQ(plan.port, 0);
        EXPECT_EQ(plan.media_security, MediaSecurityMode::sdes_srtp);
    }
}

TEST(AnswerCodecs, LocalListAlwaysEndsWithTelephoneEvent) {
    const auto empty = local_answer_entries({}, CodecPreference::automatic);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].kind, VoiceCodec::TelephoneEvent);

    const std::vector<std::string> names = {"PCMU", "dtmf", "unknown", "G722", "opus"};
    const auto entries = local_answer_entries(names, CodecPreference::automatic);
    std::vector<std::string> got;
    for (const auto& e : entries) {
        got.push_back(e.name);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"opus", "PCMU", "G722", "telephone-event"}));
}

}  // namespace
}  // namespace vyn::engine
