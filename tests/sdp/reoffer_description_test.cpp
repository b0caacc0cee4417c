/*
 * Checks how a local description is turned into the next offer of a running call: direction, SRTP
 * key, address, port and the version in the o= line. A case starts from a LocalDescription, built
 * by offer() or written by hand, and passes it to reoffer_description together with the security
 * mode and the address to use. The version test feeds one result into the next call, because the
 * version counts up from the previous text. The fixture sets a fixed wall clock, so the expected
 * o= numbers hold from run to run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/runtime/clock.hpp"
#include "core/sdp/codec_offer.hpp"
#include "core/sdp/negotiated_media.hpp"
#include "core/sdp/reoffer_description.hpp"
#include "core/sdp/sdp_builder.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/sdp_version.hpp"
#include "tests/sdp/sdp_test_text.hpp"

namespace vyn::sdp {
namespace {

using account::MediaSecurityMode;
using test::body;

// Goes on one character after each hit, so overlapping hits count as well.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ReofferDescription : public testing::Test {
protected:
    // Declared before scoped_: members are destroyed in reverse order, so the clock outlives the
    // guard built on it.
    runtime::ManualClock clock_{runtime::MonotonicClock::time_point{},
                                runtime::WallTime{std::chrono::seconds{1'700'000'000}}};
    runtime::ScopedClock scoped_{clock_};

    // Gives payload types 0 and 101, which the expected media lines below spell out; a change of
    // codecs here must be followed there.
    static LocalDescription offer(MediaSecurityMode mode) {
        return build_sdp("1001", "10.0.0.5", 4000, {*codec_offer_entry("PCMU", 24000), telephone_event_offer(101)},
                         mode, std::nullopt);
    }
};

TEST_F(ReofferDescription, SrtpCallGetsAFreshKeyRightAfterTheMediaLine) {
    const auto current = offer(MediaSecurityMode::sdes_srtp);
    const ReofferSource source{current, MediaSecurityMode::sdes_srtp, true, "10.0.0.5", 4000};
    const auto first = reoffer_description(source, kSendOnly);
    const auto second = reoffer_description(source, kSendOnly);
    for (const auto* next : {&first, &second}) {
        ASSERT_TRUE(next->sdes_keying);
        EXPECT_NE(next->sdes_keying, current.sdes_keying);
        // Exactly one line: the new key replaces the old one in the text and is not added beside
        // it.
        EXPECT_EQ(count_of(next->sdp_text, "a=crypto:"), 1);
        EXPECT_NE(next->sdp_text.find("m=audio 4000 RTP/SAVP 0 101\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"),
                  std::string::npos);
        // The key the body announces is the one the description carries.
        const auto announced = negotiate_sdes_crypto("c=IN IP4 1.1.1.1\r\n" + next->sdp_text);
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->srtp, next->sdes_keying);
    }
    // Both came from the same source, so the key is drawn anew at each call.
    EXPECT_NE(first.sdes_keying, second.sdes_keying);
}

// The mode alone does not decide: sdes_srtp with installed false goes out as RTP/AVP with no key.
// With installed true the optional mode gets a key too but keeps RTP/AVP, and a cleartext call
// stays without one.
TEST_F(ReofferDescription, CryptoTable) {
    struct Case {
        const char* name;
        MediaSecurityMode mode;
        bool installed;
        bool key_renewed;
        bool has_crypto;
        std::string_view profile;
    };
    const Case cases[] = {
        {"ClearCallUnchanged", MediaSecurityMode::cleartext_only, false, false, false, "RTP/AVP"},
        {"ClearCallEvenWithContexts", MediaSecurityMode::cleartext_only, true, false, false, "RTP/AVP"},
        {"SrtpRunning", MediaSecurityMode::sdes_srtp, true, true, true, "RTP/SAVP"},
        {"OptionalSrtpRunning", MediaSecurityMode::sdes_srtp_optional, true, true, true, "RTP/AVP"},
        {"SdesOfferedAnsweredInClear", MediaSecurityMode::sdes_srtp, false, false, false, "RTP/AVP"},
        {"OptionalAnsweredInClear", MediaSecurityMode::sdes_srtp_optional, false, false, false, "RTP/AVP"},
    };
    for (const auto& c : cases) {
        const auto current = offer(c.mode);
        const auto next = reoffer_description({current, c.mode, c.installed, "10.0.0.5", 4000});
        EXPECT_EQ(next.sdes_keying.has_value(), c.key_renewed) << c.name;
        if (c.key_renewed) {
            EXPECT_NE(next.sdes_keying, current.sdes_keying) << c.name;
        }
        EXPECT_EQ(next.sdp_text.find("a=crypto:") != std::string::npos, c.has_crypto) << c.name;
        EXPECT_NE(next.sdp_text.find("m=audio 4000 " + std::string(c.profile) + " 0 101\r\n"), std::string::npos)
            << c.name;
        if (c.mode == MediaSecurityMode::cleartext_only) {
            // Nothing was changed, so the version and the other fields must stay too.
            EXPECT_EQ(next, current) << c.name;
        }
        EXPECT_EQ(next.payload_entries, current.payload_entries) << c.name;
    }
}

TEST_F(ReofferDescription, RebindMovesConnectionOriginAndPortOnly) {
    LocalDescription current;
    current.local_address = "10.0.0.5";
    current.local_rtp_port = 4000;
    // The rewritten o= and m= lines come out with single blanks. The session id 700000000 stays
    // and the version rises by one; the a=rtcp port follows the RTP port, and the IPv6 c= line
    // turns into the new IPv4 address.
    current.sdp_text = body({"v=0", "o=1001   700000000\t700000000 IN IP4 10.0.0.5", "s=VYN-Softphone",
                             "c=IN IP4 10.0.0.5", "t=0 0", "m=audio  4000   RTP/AVP 0  8 101", "a=rtcp:4000",
                             "c=IN IP6 ::1", "a=rtpmap:0 PCMU/8000", "a=sendrecv"});
    const auto next = reoffer_description({current, MediaSecurityMode::cleartext_only, false, "192.0.2.44", 5000});
    EXPECT_EQ(next.sdp_text, body({"v=0", "o=1001 700000000 700000001 IN IP4 192.0.2.44", "s=VYN-Softphone",
                                   "c=IN IP4 192.0.2.44", "t=0 0", "m=audio 5000 RTP/AVP 0 8 101", "a=rtcp:5000",
                                   "c=IN IP4 192.0.2.44", "a=rtpmap:0 PCMU/8000", "a=sendrecv"}));
    EXPECT_EQ(next.local_address, "192.0.2.44");
    EXPECT_EQ(next.local_rtp_port, 5000);
}

TEST_F(ReofferDescription, RebindEdgeLines) {
    LocalDescription current;
    current.local_address = "10.0.0.5";
    current.local_rtp_port = 4000;
    // Only the port differs here, which is enough for a rewrite. The short media line keeps its
    // shape, a bare c is no address line, and the video port stays although it is also 4000.
    current.sdp_text = body({"o=1001 77", "m=audio 4000", "c", "m=video 4000 RTP/AVP 96"});
    const auto next = reoffer_description({current, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 5000});
    // A missing version is written as 1; there is nothing before it to count from.
    EXPECT_EQ(next.sdp_text, body({"o=1001 77 1 IN IP4 10.0.0.5", "m=audio 5000", "c", "m=video 4000 RTP/AVP 96"}));
}

TEST_F(ReofferDescription, UnchangedAddressLeavesTextAsItIs) {
    LocalDescription current;
    current.local_address = "10.0.0.5";
    current.local_rtp_port = 4000;
    // The double blanks act as a probe: a rewrite of these lines would shrink them to one, as in
    // the rebind test.
    current.sdp_text = "v=0\r\no=u  1  2 IN IP4 10.0.0.5\r\nm=audio  4000 RTP/AVP 0\r\n";
    EXPECT_EQ(reoffer_description({current, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 4000}), current);
}

TEST_F(ReofferDescription, VersionRisesWithEachChangedOfferOnly) {
    // Hold, resume and a refresh on a clear call; then a hold on an SRTP call.
    auto current = offer(MediaSecurityMode::cleartext_only);
    // The later numbers count up from this one, so a wrong start ends the test here.
    ASSERT_EQ(sdp_origin_version(current.sdp_text), 700000000u);
    const auto held = reoffer_description({current, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 4000},
                                          kSendOnly);
    EXPECT_EQ(sdp_origin_version(held.sdp_text), 700000001u);
    EXPECT_NE(held.sdp_text.find("a=sendonly\r\n"), std::string::npos);
    EXPECT_NE(held.sdp_text.find("\r\no=1001 700000000 700000001 IN IP4"), std::string::npos);
    // Held again with nothing new to say: an identical re-send keeps its version.
    const auto held_again =
        reoffer_description({held, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 4000}, kSendOnly);
    EXPECT_EQ(held_again, held);
    const auto refresh = reoffer_description({held, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 4000});
    // Without a direction argument the current one is kept, here sendonly, so the text does not
    // change and neither does the version.
    EXPECT_EQ(refresh, held);
    const auto resumed =
        reoffer_description({held, MediaSecurityMode::cleartext_only, false, "10.0.0.5", 4000}, kSendRecv);
    EXPECT_EQ(sdp_origin_version(resumed.sdp_text), 700000002u);
    const auto moved = reoffer_description({resumed, MediaSecurityMode::cleartext_only, false, "10.0.0.9", 4000});
    EXPECT_EQ(sdp_origin_version(moved.sdp_text), 700000003u);

    const auto secure = offer(MediaSecurityMode::sdes_srtp);
    const auto secure_refresh = reoffer_description({secure, MediaSecurityMode::sdes_srtp, true, "10.0.0.5", 4000});
    // A refresh of an SRTP call does raise the version, because the new key changes the text even
    // though address and direction stay.
    EXPECT_EQ(sdp_origin_version(secure_refresh.sdp_text), 700000001u);
}

// Texts are compared apart from the version. If they match, the last version is copied digit for
// digit, so 009 stays 009; if not, it is raised by one, 9 to 10, while the session id comes from
// the next text. Without a readable last version the next text stays as it is. The highest 64-bit
// value, 18446744073709551615, is kept, since one more would wrap to 0.
TEST(StampSdpVersion, Table) {
    struct Case {
        const char* name;
        std::string last;
        std::string next;
        std::string expected;
    };
    const Case cases[] = {
        {"Identical", "o=u 5 9 IN IP4 a\r\nx\r\n", "o=u 5 9 IN IP4 a\r\nx\r\n", "o=u 5 9 IN IP4 a\r\nx\r\n"},
        {"IdenticalButForVersion", "o=u 5 9 IN IP4 a\r\nx\r\n", "o=u 5 3 IN IP4 a\r\nx\r\n",
         "o=u 5 9 IN IP4 a\r\nx\r\n"},
        {"Changed", "o=u 5 9 IN IP4 a\r\nx\r\n", "o=u 5 9 IN IP4 a\r\ny\r\n", "o=u 5 10 IN IP4 a\r\ny\r\n"},
        {"ChangedKeepsNextSessionId", "o=u 5 9 IN IP4 a\r\n", "o=u 6 1 IN IP4 a\r\n", "o=u 6 10 IN IP4 a\r\n"},
        {"LeadingZerosCopied", "o=u 5 009 IN IP4 a\r\n", "o=u 5 1 IN IP4 a\r\n", "o=u 5 009 IN IP4 a\r\n"},
        {"NoOriginInLast", "v=0\r\n", "o=u 5 1 IN IP4 a\r\n", "o=u 5 1 IN IP4 a\r\n"},
        {"UnreadableVersion", "o=u 5 x IN IP4 a\r\n", "o=u 5 1 IN IP4 b\r\n", "o=u 5 1 IN IP4 b\r\n"},
        {"MaxVersionStays", "o=u 5 18446744073709551615 IN IP4 a\r\n", "o=u 5 1 IN IP4 b\r\n",
         "o=u 5 18446744073709551615 IN IP4 b\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stamp_sdp_version(c.last, c.next), c.expected) << c.name;
    }
}

TEST(RenewKey, NoAudioLineAppendsBeforeTheClosingLineEnd) {
    LocalDescription current;
    current.sdp_text = "v=0\r\na=crypto:1 x\r\n";
    const auto next = reoffer_description({current, MediaSecurityMode::sdes_srtp, true, "", 0});
    // regex_match has to cover the whole text, so this also shows that the old crypto line is gone
    // and that no blank line was left at the end. The 40 base64 characters hold the 30 bytes of
    // key and salt.
    EXPECT_TRUE(std::regex_match(next.sdp_text,
                                 std::regex("v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[A-Za-z0-9+/]{40}\r\n")))
        << next.sdp_text;
}

}  // namespace
}  // namespace vyn::sdp
