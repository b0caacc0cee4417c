/*
 * Runs parse_sdp_media over a table of short bodies and compares the whole SessionDescription, so
 * each row also pins the fields it is not about. The reader is lenient: unreadable pieces are
 * dropped or left at their defaults, and text that is no SDP still gives a description, with no
 * address, port or codecs and the profile RTP/AVP. The rows build their expected values through
 * description() and codec() and reach the single test body as its parameter.
 */
#include <gtest/gtest.h>

#include "core/sdp/session_description.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using test::body;

// Rows leave out what the body does not state, so these defaults are the expected fallbacks: 8000
// Hz, one channel, no fmtp. An empty fmtp string is something else: it means that an a=fmtp line
// named the number and said nothing more.
SdpCodec codec(std::string name, std::uint8_t pt, VoiceCodec kind, std::uint32_t clock = 8000,
               std::uint8_t channels = 1, std::optional<std::string> fmtp = std::nullopt) {
    // Filled by position, and the struct's order differs from the parameters above; a change to
    // SdpCodec's fields must be followed here.
    return SdpCodec{std::move(name), std::move(fmtp), clock, kind, pt, channels};
}

// An empty port means that none could be read, as with 70000, and an empty address that no IPv4 c=
// line applied. The profile has no empty state: RTP/AVP is expected where the body gives none.
SessionDescription description(std::optional<std::string> address, std::optional<std::uint16_t> port,
                               std::string profile, std::vector<SdpCodec> codecs) {
    return SessionDescription{std::move(address), port, std::move(profile), std::move(codecs)};
}

struct Case {
    const char* name;
    std::string body;
    SessionDescription expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseSdpMedia : public testing::TestWithParam<Case> {};

TEST_P(ParseSdpMedia, ReadsTheAudioPart) {
    EXPECT_EQ(parse_sdp_media(GetParam().body), GetParam().expected);
}

// Both line endings must lead to the same kBasic; a carriage return left over would show in the
// fmtp value 0-15.
std::string basic_body(std::string_view eol) {
    return body({"v=0", "c=IN IP4 192.0.2.10", "m=audio 49170 RTP/AVP 0 8 101", "a=rtpmap:101 telephone-event/8000",
                 "a=fmtp:101 0-15"},
                eol);
}
// 0 and 8 get their names from the fixed numbers, 101 from its rtpmap, in the order of the m=
// line.
const auto kBasic = description("192.0.2.10", 49170, "RTP/AVP",
                                {codec("PCMU", 0, VoiceCodec::Pcmu), codec("PCMA", 8, VoiceCodec::Pcma),
                                 codec("telephone-event", 101, VoiceCodec::TelephoneEvent, 8000, 1, "0-15")});

// Repeated lines differ by kind. In SecondAudioLineAppends each m=audio line sets the port anew,
// ending at 3000, while the codecs gather as 0, 8, 0 with the repeat kept; for rtpmap and fmtp the
// first line wins. Unreadable pieces fall away singly: of 0 abc 300 8 the 0 and 8 remain, and
// rtpmap:98 /16000/300 keeps its clock but stays at one channel, because 300 does not fit 8 bits.
// Prefixes are matched in exact case, so C= and m=Audio are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSdpMedia,
    testing::Values(
        Case{"CrlfBody", basic_body("\r\n"), kBasic},
        Case{"LfBody", basic_body("\n"), kBasic},
        Case{"OpusNamesAndChannels",
             body({"m=audio 4000 RTP/AVP 111 112", "a=rtpmap:111 opus/48000/2", "a=rtpmap:112 OPUS/48000"}),
             description(std::nullopt, 4000, "RTP/AVP",
                         {codec("opus", 111, VoiceCodec::Opus, 48000, 2),
                          codec("OPUS", 112, VoiceCodec::Opus, 48000, 1)})},
        Case{"StaticNamesWithoutRtpmap", body({"m=audio 4000 RTP/AVP 18 0 8"}),
             description(std::nullopt, 4000, "RTP/AVP",
                         {codec("unknown", 18, VoiceCodec::Other), codec("PCMU", 0, VoiceCodec::Pcmu),
                          codec("PCMA", 8, VoiceCodec::Pcma)})},
        Case{"RtpmapBeforeTheAudioLineIsIgnored",
             body({"a=rtpmap:0 opus/48000/2", "a=fmtp:0 x", "m=audio 4000 RTP/AVP 0"}),
             description(std::nullopt, 4000, "RTP/AVP", {codec("PCMU", 0, VoiceCodec::Pcmu)})},
        Case{"UnreadablePortAndPayloadTokens", body({"m=audio 70000 RTP/SAVP 0 abc 300 8"}),
             description(std::nullopt, std::nullopt, "RTP/SAVP",
                         {codec("PCMU", 0, VoiceCodec::Pcmu), codec("PCMA", 8, VoiceCodec::Pcma)})},
        Case{"PlusPort", body({"m=audio +5004 RTP/AVP"}), description(std::nullopt, 5004, "RTP/AVP", {})},
        Case{"PortOnly", body({"m=audio 5004"}), description(std::nullopt, 5004, "RTP/AVP", {})},
        Case{"RtpmapWithoutEncodingAndBadPieces",
             body({"m=audio 1 RTP/AVP 96 97 98", "a=rtpmap:96", "a=rtpmap:97 speex/abc/x",
                   "a=rtpmap:98 /16000/300"}),
             description(std::nullopt, 1, "RTP/AVP",
                         {codec("", 96, VoiceCodec::Other), codec("speex", 97, VoiceCodec::Other),
                          codec("", 98, VoiceCodec::Other, 16000, 1)})},
        Case{"FmtpBlanks",
             body({"m=audio 1 RTP/AVP 101 102 103", "a=fmtp:101  0-15", "a=fmtp:102", "a=fmtp: 103 x"}),
             description(std::nullopt, 1, "RTP/AVP",
                         {codec("unknown", 101, VoiceCodec::Other, 8000, 1, " 0-15"),
                          codec("unknown", 102, VoiceCodec::Other, 8000, 1, ""),
                          codec("unknown", 103, VoiceCodec::Other)})},
        Case{"FirstRtpmapAndFmtpWin",
             body({"m=audio 1 RTP/AVP 0", "a=rtpmap:0 PCMA/8000", "a=rtpmap:0 opus/48000/2", "a=fmtp:0 a",
                   "a=fmtp:0 b"}),
             description(std::nullopt, 1, "RTP/AVP", {codec("PCMA", 0, VoiceCodec::Pcma, 8000, 1, "a")})},
        Case{"SecondAudioLineAppends",
             body({"m=audio 1000 RTP/SAVP 0", "m=audio 2000 RTP/AVP 8 0", "m=audio 3000"}),
             description(std::nullopt, 3000, "RTP/AVP",
                         {codec("PCMU", 0, VoiceCodec::Pcmu), codec("PCMA", 8, VoiceCodec::Pcma),
                          codec("PCMU", 0, VoiceCodec::Pcmu)})},
        Case{"NoAudioLineKeepsTheAddress", body({"v=0", "c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 31"}),
             description("192.0.2.1", std::nullopt, "RTP/AVP", {})},
        Case{"NotSdpAtAll", "INVITE sip:a@b SIP/2.0\r\n\r\n\x01\xFF",
             description(std::nullopt, std::nullopt, "RTP/AVP", {})},
        Case{"Ip6AndTtlAndCasedPrefixes",
             body({"c=IN IP4 224.2.1.1/127", "c=IN IP6 2001:db8::1", "C=IN IP4 192.0.2.99",
                   "m=Audio 9 RTP/AVP 0", "m=audio 4000 RTP/AVP 8"}),
             description("224.2.1.1/127", 4000, "RTP/AVP", {codec("PCMA", 8, VoiceCodec::Pcma)})},
        // A video section's lines belong to the video stream, not to ours.
        Case{"VideoSectionEndsTheAudioSection",
             body({"v=0", "c=IN IP4 203.0.113.1", "m=audio 4000 RTP/AVP 0 96", "c=IN IP4 192.0.2.7",
                   "m=video 5000 RTP/AVP 96", "c=IN IP4 198.51.100.9", "a=rtpmap:96 H264/90000",
                   "a=fmtp:96 profile-level-id=42e01f", "m=audio 4002 RTP/AVP 97", "a=rtpmap:97 opus/48000/2"}),
             description("192.0.2.7", 4002, "RTP/AVP",
                         {codec("PCMU", 0, VoiceCodec::Pcmu), codec("unknown", 96, VoiceCodec::Other),
                          codec("opus", 97, VoiceCodec::Opus, 48000, 2)})},
        Case{"SessionLevelAddressAfterVideoOnly",
             body({"c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 96", "c=IN IP4 198.51.100.9",
                   "m=audio 4000 RTP/AVP 0"}),
             description("192.0.2.1", 4000, "RTP/AVP", {codec("PCMU", 0, VoiceCodec::Pcmu)})}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::sdp
