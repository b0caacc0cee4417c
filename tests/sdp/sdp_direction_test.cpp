/*
 * Runs rewrite_sdp_direction over a table of SDP texts and compares the whole result. In an audio
 * section whose port isn't 0, the existing direction lines are removed and the new one goes after
 * the section's last line; session-level lines, other media and refused sections keep theirs.
 * Output lines end in CRLF even when the input used LF, but empty text stays empty.
 */
#include <gtest/gtest.h>

#include "core/sdp/sdp_direction.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using test::body;

struct DirectionCase {
    const char* name;
    std::string input;
    std::string_view direction;
    std::string expected;
};

// gtest finds this by argument-dependent lookup and prints the case name on a failure, so it must
// stay in the namespace of DirectionCase.
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class RewriteSdpDirection : public testing::TestWithParam<DirectionCase> {};

TEST_P(RewriteSdpDirection, PutsTheDirectionLastInEachLiveAudioSection) {
    EXPECT_EQ(rewrite_sdp_direction(GetParam().input, GetParam().direction), GetParam().expected);
}

// A direction line such as a=sendonly is ten characters long, so of the twelve in a=sendonly plus
// CRLF the first ten are written and the line end isn't doubled. A port of 0/2 counts as 0 and
// leaves its section alone, while 4000/2 is live. The names become part of the gtest test name, so
// they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteSdpDirection,
    testing::Values(
        DirectionCase{"ResumeMovesDirectionToTheEnd",
             body({"v=0", "m=audio 4000 RTP/AVP 0", "a=sendonly", "a=ptime:20"}), kSendRecv,
             body({"v=0", "m=audio 4000 RTP/AVP 0", "a=ptime:20", "a=sendrecv"})},
        DirectionCase{"HoldWithoutDirectionLine", body({"v=0", "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"}), kSendOnly,
             body({"v=0", "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=sendonly"})},
        DirectionCase{"EveryDirectionLineOfTheSectionGoes",
             body({"m=audio 4000 RTP/AVP 0", "a=sendrecv", "a=inactive", "a=recvonly"}), kInactive,
             body({"m=audio 4000 RTP/AVP 0", "a=inactive"})},
        DirectionCase{"SessionLevelAndOtherSectionsStay",
             body({"a=sendrecv", "m=audio 4000 RTP/AVP 0", "a=sendrecv", "m=video 5000 RTP/AVP 96", "a=sendrecv"}),
             kSendOnly,
             body({"a=sendrecv", "m=audio 4000 RTP/AVP 0", "a=sendonly", "m=video 5000 RTP/AVP 96", "a=sendrecv"})},
        DirectionCase{"RejectedAudioSectionIsNotLive",
             body({"m=audio 0 RTP/AVP 0", "a=sendrecv", "m=audio 0/2 RTP/AVP 0", "a=recvonly"}), kSendOnly,
             body({"m=audio 0 RTP/AVP 0", "a=sendrecv", "m=audio 0/2 RTP/AVP 0", "a=recvonly"})},
        DirectionCase{"PortWithCountIsLive", body({"m=audio 4000/2 RTP/AVP 0", "a=sendrecv"}), kSendOnly,
             body({"m=audio 4000/2 RTP/AVP 0", "a=sendonly"})},
        DirectionCase{"TwoLiveAudioSections", body({"m=audio 1 RTP/AVP 0", "a=sendrecv", "m=audio 2 RTP/AVP 8"}), kRecvOnly,
             body({"m=audio 1 RTP/AVP 0", "a=recvonly", "m=audio 2 RTP/AVP 8", "a=recvonly"})},
        DirectionCase{"MediaLineWithoutPort", body({"m=audio", "a=sendrecv"}), kSendOnly, body({"m=audio", "a=sendrecv"})},
        DirectionCase{"DirectionWithTrailingTextIsNotADirectionLine",
             body({"m=audio 1 RTP/AVP 0", "a=sendrecv ", "a=sendonlyX"}), kInactive,
             body({"m=audio 1 RTP/AVP 0", "a=sendrecv ", "a=sendonlyX", "a=inactive"})},
        DirectionCase{"LfInputComesBackCrlfAndEmptyLinesStay", body({"v=0", "", "m=audio 1 RTP/AVP 0"}, "\n"), kSendOnly,
             body({"v=0", "", "m=audio 1 RTP/AVP 0", "a=sendonly"})},
        DirectionCase{"LastLineWithoutLineEnd", "v=0\r\nm=audio 1 RTP/AVP 0", kSendOnly,
             body({"v=0", "m=audio 1 RTP/AVP 0", "a=sendonly"})},
        DirectionCase{"OnlyTheFirstTenCharactersOfTheDirection", body({"m=audio 1 RTP/AVP 0"}), "a=sendonly\r\n",
             body({"m=audio 1 RTP/AVP 0", "a=sendonly"})},
        DirectionCase{"EmptyText", "", kSendOnly, ""}),
    [](const testing::TestParamInfo<DirectionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vyn::sdp
