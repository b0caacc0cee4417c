// The jitter a session reports in RTCP for a steady stream that sipp echoes back on
// 127.0.0.1: the RFC 3550 interarrival figure in timestamp units stays near 0, where the
// playout queue's average push interval reads about 20 ms.

#include <gtest/gtest.h>

#include <thread>

#include "core/media/local_media.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/media/tone.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Clock = runtime::MonotonicClock;

TEST(RtcpJitter, SteadyEchoedStreamReportsNearZero) {
  const auto media_port = test::free_port(4);
  ASSERT_TRUE(media_port) << media_port.error();
  auto sipp = test::Sipp::start(
      {.builtin = "uas", .timeout = 30s, .extra_args = {"-rtp_echo", "-mp", std::to_string(*media_port)}});
  ASSERT_TRUE(sipp) << sipp.error();

  runtime::Runtime rt{2, "jitter-echo"};
  auto prepared = runtime::block_on(
      rt.executor(), prepare_local_media({.local_address = "127.0.0.1", .codec_names = {"PCMU"}, .user_name = "j"}));
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto session = *prepared;
  MediaShared& s = *session->shared;
  s.peer_filter.with([&](MediaPeerFilter& f) {
    set_negotiated_peer(f, {asio::ip::make_address("127.0.0.1"), *media_port}, Clock::now(), false);
  });
  s.negotiated_codec.with([](sdp::VoiceCodec& c) { c = sdp::VoiceCodec::Pcmu; });
  s.audio_payload_type = 0;
  s.media_started = true;
  start_media_session(session);

  std::array<float, 320> frame{};
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < 100; ++n) {  // 2 s
    const auto samples = testing::tone_frame(900.0, n * 320);
    offer_capture_frame(*session, samples, Clock::now());
    pull_far_end_frame(*session, frame, Clock::now());
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  const std::uint32_t jitter = s.reception_jitter.value();
  const auto stats = s.stats.with([](const MediaStatsSnapshot& st) { return st; });
  runtime::block_on(rt.executor(), stop_media_session(session));
  sipp->process().stop();

  EXPECT_GT(stats.packets_received, 80u);
  EXPECT_GE(stats.rtcp_packets_sent, 3u);
  // 8 kHz units: below 5 ms, against the 160 that 20 ms of push interval would give.
  EXPECT_LT(jitter, 40u);
  RecordProperty("interarrival_jitter", static_cast<int>(jitter));
}

}  // namespace
}  // namespace vyn::media
