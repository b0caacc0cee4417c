// A session exchanges audio with sipp's RTP echo on 127.0.0.1 for a few seconds: what it
// sends comes back, is decoded and played.

#include <gtest/gtest.h>

#include <thread>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/loopback_call.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Clock = runtime::MonotonicClock;

TEST(SippRtpEcho, ToneComesBackThroughTheEcho) {
  const auto media_port = test::free_port(4);
  ASSERT_TRUE(media_port) << media_port.error();
  auto sipp = test::Sipp::start({.builtin = "uas",
                                 .timeout = 30s,
                                 .extra_args = {"-rtp_echo", "-mp", std::to_string(*media_port)}});
  ASSERT_TRUE(sipp) << sipp.error();

  runtime::Runtime rt{2, "media-echo"};
  auto prepared = runtime::block_on(
      rt.executor(), prepare_local_media({.local_address = "127.0.0.1", .codec_names = {"PCMA"}, .user_name = "t"}));
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto session = *prepared;
  MediaShared& s = *session->shared;
  testing::connect_loopback(*session, *media_port, sdp::VoiceCodec::Pcma, 8);
  start_media_session(session);

  std::vector<float> played;
  std::array<float, 320> frame{};
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < 150; ++n) {  // 3 s
    const auto samples = testing::tone_frame(900.0, n * 320);
    offer_capture_frame(*session, samples, Clock::now());
    pull_far_end_frame(*session, frame, Clock::now());
    played.insert(played.end(), frame.begin(), frame.end());
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  runtime::block_on(rt.executor(), stop_media_session(session));
  sipp->process().stop();

  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  EXPECT_GT(stats.packets_sent, 140u);
  EXPECT_GT(stats.packets_received, 130u);
  EXPECT_EQ(stats.rtp_dropped_foreign_source, 0u);
  EXPECT_GT(testing::tone_dominance(std::span<const float>(played).subspan(16000), 900.0), 50.0);
}

}  // namespace
}  // namespace vyn::media
