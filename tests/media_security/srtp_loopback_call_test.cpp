// Two sessions on 127.0.0.1 carry a tone each way with SRTP and SRTCP, in real time.

#include <gtest/gtest.h>

#include <thread>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/loopback_call.hpp"
#include "tests/media/tone.hpp"
#include "tests/media_security/srtp_fixture.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

// Both ends must go through here, so that they agree on the one codec, PCMA, and both require
// SRTP.
std::shared_ptr<MediaSession> prepare(runtime::Runtime& rt) {
  return testing::prepare_loopback_session(rt, {.local_address = "127.0.0.1",
                                                .codec_names = {"PCMA"},
                                                .user_name = "srtp",
                                                .srtp_offer_mode = SrtpOfferMode::Required});
}

TEST(SrtpLoopbackCall, CarriesAToneEachWayEncrypted) {
  // Declared before the sessions, so it is destroyed after them.
  runtime::Runtime rt{2, "srtp-loop"};
  const auto a = prepare(rt);
  const auto b = prepare(rt);
  ASSERT_TRUE(a && b);
  const auto key_a = testing::rfc3711_material();
  const auto key_b = testing::other_material();
  // Each side sends under its own key and receives under the other's.
  ASSERT_TRUE(build_srtp_contexts(a->shared->srtp, key_a, key_b));
  // The second argument is the sending key and the third the receiving one, so this side swaps
  // them. With the same order on both sides, each would receive under a key that its peer doesn't
  // send with.
  ASSERT_TRUE(build_srtp_contexts(b->shared->srtp, key_b, key_a));
  testing::connect_loopback(*a, *b, sdp::VoiceCodec::Pcma, 8);
  testing::connect_loopback(*b, *a, sdp::VoiceCodec::Pcma, 8);
  // Keys and peers are set before either session starts, so no packet goes out or arrives without
  // contexts; the equal counts below depend on that.
  start_media_session(a);
  start_media_session(b);

  // Different frequencies tell the two directions apart: side b must play the 700 Hz of side a,
  // and side a the 1100 Hz of side b, not its own tone.
  testing::FakeAudioBackend side_a{*a, 700.0, {}};
  testing::FakeAudioBackend side_b{*b, 1100.0, {}};
  testing::exchange_tones(side_a, side_b, 1600ms);

  // The first 8000 samples are skipped to leave out the start of the call. The span must hold at
  // least that many, as subspan doesn't check.
  EXPECT_GT(testing::tone_dominance(std::span<const float>(side_b.played).subspan(8000), 700.0), 50.0);
  EXPECT_GT(testing::tone_dominance(std::span<const float>(side_a.played).subspan(8000), 1100.0), 50.0);

  // Each pass checks one direction, with "mine" as the receiver and "theirs" as the sender; two
  // passes cover both.
  for (const auto* pair : {&a, &b}) {
    const auto& me = **pair;
    const auto& other = (pair == &a) ? *b : *a;
    // The lambda returns by value, so the checks work on a copy while the session may go on
    // counting.
    const auto mine = me.shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
    const auto theirs = other.shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
    EXPECT_GT(mine.packets_received, 50u);
    // Equal counts mean that each packet counted as received was also unprotected, with none
    // passed on in plain form.
    EXPECT_EQ(mine.srtp_unprotected, mine.packets_received);
    EXPECT_EQ(theirs.srtp_protected, theirs.packets_sent);
    EXPECT_EQ(mine.packets_received, theirs.packets_sent);
    EXPECT_GE(mine.srtcp_unprotected, 2u);
    EXPECT_EQ(mine.srtcp_unprotected, mine.rtcp_packets_received);
    EXPECT_EQ(theirs.srtcp_protected, theirs.rtcp_packets_sent);
    // The message is evaluated only when the check fails, that is when the error is present, so
    // the dereference never meets an empty optional.
    EXPECT_FALSE(mine.last_audio_error) << *mine.last_audio_error;
    // The peer's reports about us carried LSR and DLSR.
    ASSERT_TRUE(mine.rtt_ms);
    EXPECT_LT(*mine.rtt_ms, 200.0f);
  }
  runtime::block_on(rt.executor(), stop_media_session(a));
  runtime::block_on(rt.executor(), stop_media_session(b));
}

}  // namespace
}  // namespace vyn::media
