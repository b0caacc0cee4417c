#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/media/session_descriptions.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/runtime/clock.hpp"
#include "core/sdp/codec_offer.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/sdp_builder.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/sdp_version.hpp"

namespace vyn::sdp {
namespace {

using account::MediaSecurityMode;
using media::SrtpOfferMode;

class SessionDescriptions : public testing::Test {
protected:
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::seconds{1'700'000'000}}};
    runtime::ScopedClock scoped_{clock_};
    asio::io_context io_;
    media::MediaSession session_{io_.get_executor(), 60};

    void prepare(SrtpOfferMode mode) { prepare(session_, mode); }

    static void prepare(media::MediaSession& session, SrtpOfferMode mode) {
        const std::string address = "10.0.0.5";
        const std::uint16_t port = 4000;
        session.srtp_offer_mode = mode;
        session.shared->local_endpoint = {address, port};
        session.local_offer.value =
            build_sdp("1001", address, port, {*codec_offer_entry("PCMU", 24000), telephone_event_offer(101)},
                      media::media_security_mode_for(mode), std::nullopt);
    }

    LocalDescription description() { return session_.local_offer.value; }

    static media::AnswerMediaPlan plan(VoiceCodec codec, std::uint8_t pt, std::optional<std::uint8_t> te) {
        media::AnswerMediaPlan p;
        p.connection_address = "192.0.2.7";
        p.codec = SdpCodec{"x", std::nullopt, 8000, codec, pt, 1};
        if (te) {
            p.telephone_event = SdpCodec{"telephone-event", "0-15", 8000, VoiceCodec::TelephoneEvent, *te, 1};
        }
        return p;
    }
};

TEST_F(SessionDescriptions, AnswerReplacesTheDescriptionAndAdoptsTheEventNumber) {
    prepare(SrtpOfferMode::None);
    build_answer_description(session_, "1001", plan(VoiceCodec::Opus, 96, 100));
    EXPECT_NE(description().sdp_text.find("\r\nm=audio 4000 RTP/AVP 96 100\r\n"), std::string::npos);
    EXPECT_NE(description().sdp_text.find("\r\na=rtpmap:100 telephone-event/8000\r\na=fmtp:100 0-15\r\n"),
              std::string::npos);
    EXPECT_EQ(session_.shared->telephone_event_payload_type.load(), 100);
}

TEST_F(SessionDescriptions, AnswerWithoutEventsKeepsTheSessionsNumber) {
    prepare(SrtpOfferMode::None);
    session_.shared->telephone_event_payload_type.store(99);
    build_answer_description(session_, "1001", plan(VoiceCodec::Pcma, 8, std::nullopt));
    // A plan without telephone-event answers none (no offered one ran on the codec's clock).
    EXPECT_NE(description().sdp_text.find("\r\nm=audio 4000 RTP/AVP 8\r\n"), std::string::npos);
    EXPECT_EQ(description().sdp_text.find("telephone-event"), std::string::npos);
    EXPECT_EQ(session_.shared->telephone_event_payload_type.load(), 99);
}

TEST_F(SessionDescriptions, AnswerWithoutAddressChangesNothing) {
    prepare(SrtpOfferMode::None);
    const auto before = description();
    auto p = plan(VoiceCodec::Opus, 96, 100);
    p.connection_address.reset();
    build_answer_description(session_, "1001", p);
    EXPECT_EQ(description(), before);
    EXPECT_EQ(session_.shared->telephone_event_payload_type.load(), 101);
}

TEST_F(SessionDescriptions, AnswerAnnouncesTheOfferedKeyUnderTheOffersTag) {
    prepare(SrtpOfferMode::Required);
    const auto key = description().sdes_keying;
    ASSERT_TRUE(key);
    session_.shared->local_endpoint = {"10.0.0.6", 4002};  // re-bound since the offer was built
    build_answer_description(session_, "1001", plan(VoiceCodec::Pcmu, 0, 101), 2);
    EXPECT_EQ(description().sdes_keying, key);
    EXPECT_EQ(description().local_address, "10.0.0.6");
    const auto read_back = negotiate_sdes_crypto(description().sdp_text);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->srtp, key);
    EXPECT_EQ(read_back->crypto_tag, 2u);
    EXPECT_EQ(read_back->remote_port, 4002);
    EXPECT_TRUE(read_back->savp);
}

TEST_F(SessionDescriptions, ReofferTable) {
    struct Case {
        const char* name;
        SrtpOfferMode mode;
        bool installed;
        bool new_key;
        bool crypto_line;
    };
    const Case cases[] = {
        {"clear", SrtpOfferMode::None, false, false, false},
        {"srtp_running", SrtpOfferMode::Required, true, true, true},
        {"optional_running", SrtpOfferMode::Optional, true, true, true},
        {"offered_but_clear", SrtpOfferMode::Optional, false, false, false},
    };
    for (const auto& c : cases) {
        media::MediaSession session{io_.get_executor(), 60};
        prepare(session, c.mode);
        const auto before = session.local_offer.value;
        if (c.installed) {
            ASSERT_TRUE(media::install_srtp_contexts(session.shared->srtp, *before.sdes_keying)) << c.name;
        }
        const auto held = build_reoffer_description(session, kSendOnly);
        EXPECT_EQ(session.local_offer.value, before) << c.name;  // the session keeps its record
        EXPECT_EQ(held.sdes_keying.has_value(), c.new_key) << c.name;
        if (c.new_key) {
            EXPECT_NE(held.sdes_keying, before.sdes_keying) << c.name;
        }
        EXPECT_EQ(held.sdp_text.find("a=crypto:") != std::string::npos, c.crypto_line) << c.name;
        EXPECT_TRUE(held.sdp_text.ends_with("a=sendonly\r\n")) << c.name;
        EXPECT_EQ(sdp_origin_version(held.sdp_text), 700000001u) << c.name;
    }
}

TEST_F(SessionDescriptions, ReofferFollowsTheRebindAndKeepsVersionOnARepeat) {
    prepare(SrtpOfferMode::None);
    session_.shared->local_endpoint = {"192.0.2.44", 5000};
    const auto moved = build_reoffer_description(session_);
    EXPECT_EQ(moved.local_address, "192.0.2.44");
    EXPECT_NE(moved.sdp_text.find("\r\nc=IN IP4 192.0.2.44\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0 101\r\n"),
              std::string::npos);
    EXPECT_EQ(sdp_origin_version(moved.sdp_text), 700000001u);
    // Accepted: it becomes the session's description; a refresh then repeats it as it is.
    session_.local_offer.value = moved;
    EXPECT_EQ(build_reoffer_description(session_), moved);
}

}  // namespace
}  // namespace vyn::sdp
