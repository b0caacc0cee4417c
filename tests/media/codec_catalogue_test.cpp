/*
 * Checks, mostly in tables, how codec names become SDP entries, along with the plan for refused
 * media and the mapping between security policy and SRTP offer mode. A name is parsed to a kind,
 * and the kind decides both its place in the preferred order and the catalogue row it gets. Names
 * that are not recognised stay in play as Other and keep their own text.
 */
#include "core/media/codec_catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::media {
namespace {

using Names = std::vector<std::string>;

TEST(ParseCodecName, RecognisesEveryFormInAnyCase) {
  struct Case {
    const char* text;
    sdp::VoiceCodec expected;
  };
  // Case is ignored, but the whole text has to match: the trailing space in "opus " or the extra
  // letter in "telephone-events" gives Other. "G.711" alone does too, as it does not say which of
  // the two laws is meant.
  const Case cases[] = {
      {"PCMU", sdp::VoiceCodec::Pcmu},          {"pcmu", sdp::VoiceCodec::Pcmu},
      {"g711u", sdp::VoiceCodec::Pcmu},         {"G.711u", sdp::VoiceCodec::Pcmu},
      {"PcMa", sdp::VoiceCodec::Pcma},          {"G711A", sdp::VoiceCodec::Pcma},
      {"g.711a", sdp::VoiceCodec::Pcma},        {"opus", sdp::VoiceCodec::Opus},
      {"OPUS", sdp::VoiceCodec::Opus},          {"dtmf", sdp::VoiceCodec::TelephoneEvent},
      {"Telephone-Event", sdp::VoiceCodec::TelephoneEvent}, {"telephone_event", sdp::VoiceCodec::TelephoneEvent},
      {"G.711", sdp::VoiceCodec::Other},        {"", sdp::VoiceCodec::Other},
      {"opus ", sdp::VoiceCodec::Other},        {"telephone-events", sdp::VoiceCodec::Other},
      {"G722", sdp::VoiceCodec::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdp::parse_codec_name(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(OrderCodecsByPreference, OrdersByKindAndDropsLaterDuplicates) {
  struct Case {
    Names input;
    bool omit_opus;
    Names expected;
  };
  // The order is Opus, PCMA, PCMU, then unrecognised names as they came, and telephone events
  // last. Duplicates are found by kind, not spelling: of "pcmu" and "PCMU" the first stays, as
  // written. Unrecognised names and telephone events are not reduced, so "x" twice stays twice,
  // and "dtmf" and "telephone-event" both remain.
  const Case cases[] = {
      {{"PCMU", "PCMA", "opus", "telephone-event"}, false, {"opus", "PCMA", "PCMU", "telephone-event"}},
      {{"PCMU", "PCMA", "opus", "telephone-event"}, true, {"PCMA", "PCMU", "telephone-event"}},
      {{"opus", "OPUS", "G722"}, false, {"opus", "G722"}},
      {{"dtmf", "x1", "pcmu", "PCMU", "x2", "telephone-event", "g711a"},
       false,
       {"g711a", "pcmu", "x1", "x2", "dtmf", "telephone-event"}},
      {{"x", "x"}, false, {"x", "x"}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_codecs_by_preference(c.input, c.omit_opus), c.expected);
  }
}

TEST(CodecEntry, CatalogueRows) {
  struct Case {
    sdp::VoiceCodec codec;
    const char* name;
    std::uint8_t payload_type;
    std::uint32_t clock_rate;
    std::optional<std::string> fmtp;
  };
  // 0 and 8 are fixed RTP payload types, while 96, 101 and 111 come from the dynamic range and
  // mean something only through the SDP that maps them. Only telephone-event has a parameter, the
  // range of events it accepts.
  const Case cases[] = {
      {sdp::VoiceCodec::Pcmu, "PCMU", 0, 8000, std::nullopt},
      {sdp::VoiceCodec::Pcma, "PCMA", 8, 8000, std::nullopt},
      {sdp::VoiceCodec::Opus, "opus", 111, 48000, std::nullopt},
      {sdp::VoiceCodec::TelephoneEvent, "telephone-event", 101, 8000, "0-15"},
      {sdp::VoiceCodec::Other, "unknown", 96, 8000, std::nullopt},
  };
  for (const Case& c : cases) {
    const sdp::SdpCodec entry = codec_entry(c.codec);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.payload_type, c.payload_type);
    EXPECT_EQ(entry.clock_rate, c.clock_rate);
    EXPECT_EQ(entry.fmtp, c.fmtp);
    EXPECT_EQ(entry.kind, c.codec);
    EXPECT_EQ(entry.channels, 1);
  }
}

TEST(CodecEntries, SkipsThePlaceholderNameAndKeepsOtherNames) {
  // "unknown" is the name of the catalogue's own Other row, so it is skipped in any case. "G722"
  // is not recognised either, but it is a real name: it keeps its text and takes the remaining
  // values of that row. Five names therefore give three entries.
  const Names names{"PCMA", "unknown", "opus", "UNKNOWN", "G722"};
  const auto entries = codec_entries(names);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], codec_entry(sdp::VoiceCodec::Pcma));
  EXPECT_EQ(entries[1], codec_entry(sdp::VoiceCodec::Opus));
  EXPECT_EQ(entries[2].name, "G722");
  EXPECT_EQ(entries[2].payload_type, 96);
  EXPECT_EQ(entries[2].clock_rate, 8000u);
  EXPECT_EQ(entries[2].kind, sdp::VoiceCodec::Other);
}

TEST(RejectedMediaPlan, IsAFailedPlanWithEmptyMedia) {
  // The reason and the security mode are passed through unchanged; everything that would describe
  // agreed media stays empty, with port 0. The profile is RTP/AVP even when the mode asks for
  // SRTP.
  const AnswerMediaPlan plan = rejected_media_plan("no common audio codec", account::MediaSecurityMode::sdes_srtp);
  EXPECT_EQ(plan.profile, "RTP/AVP");
  EXPECT_EQ(plan.reason, "no common audio codec");
  EXPECT_FALSE(plan.codec);
  EXPECT_FALSE(plan.telephone_event);
  EXPECT_FALSE(plan.connection_address);
  EXPECT_EQ(plan.port, 0);
  EXPECT_FALSE(plan.payload_type);
  EXPECT_FALSE(plan.negotiated);
  EXPECT_TRUE(plan.failed);
  EXPECT_EQ(plan.media_security, account::MediaSecurityMode::sdes_srtp);
}

TEST(SrtpOfferMode, MapsBothWaysWithThePolicy) {
  using M = account::MediaSecurityMode;
  const std::pair<M, SrtpOfferMode> pairs[] = {
      {M::cleartext_only, SrtpOfferMode::None},
      {M::sdes_srtp, SrtpOfferMode::Required},
      {M::sdes_srtp_optional, SrtpOfferMode::Optional},
  };
  // Each pair is checked in both directions, so the two functions have to be changed together to
  // remain inverses.
  for (const auto& [policy, mode] : pairs) {
    EXPECT_EQ(srtp_offer_mode_for(policy), mode);
    EXPECT_EQ(media_security_mode_for(mode), policy);
  }
}

}  // namespace
}  // namespace vyn::media
