/*
 * Checks what can be read about a call through the session registry: the raw snapshot, its JSON,
 * the quality report and the live JSON. The fixture registers one session under "call-1". The
 * tests write straight into the state that session shares and then query by call id, so each query
 * shows the state as it stands at that moment. An id with no session gives defaults, an empty
 * result or the text "null", depending on the query.
 */
#include "core/media/stats/session/session_stats.hpp"

#include "core/json/writer.hpp"
#include "core/media/srtp/srtp_state.hpp"
#include "core/media/stats/media_stats_json.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

class SessionStats : public ::testing::Test {
 protected:
  SessionStats() {
    session->shared->stats.with([](MediaStatsSnapshot& s) { s = new_media_stats(46); });
    // The call starts at 1 s on the clock rather than at zero, so a timing that forgot to subtract
    // the start would show up.
    session->shared->timing_marks.with([](MediaTimingMarks& m) { m.call_start = Instant{1s}; });
    registry.insert("call-1", session);
  }

  // Declared before the session, which is built from its executor; members go in reverse order, so
  // the context outlives both the registry and the session.
  asio::io_context ctx;
  std::shared_ptr<MediaSession> session = std::make_shared<MediaSession>(ctx.get_executor(), 60);
  MediaSessionRegistry registry;
};

TEST_F(SessionStats, NoSessionGivesDefaultsAndNull) {
  EXPECT_FALSE(media_stats_for_call(registry, "other"));
  EXPECT_EQ(serialize_media_stats(registry, "other"), media_stats_to_json(default_media_stats_snapshot()));
  EXPECT_FALSE(build_call_quality(registry, "other"));
  EXPECT_EQ(call_live_stats_json(registry, "other"), "null");
}

TEST_F(SessionStats, SnapshotOverlaysLiveReadings) {
  // Port 0 lets the system pick a free port, which is why the expected address below is built from
  // the socket's own endpoint.
  auto socket = std::make_shared<asio::ip::udp::socket>(ctx, asio::ip::udp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  // The DSCP sits in the upper six bits of the TOS byte, so 46 becomes 184, and 184 is what the
  // readback must give.
  const int tos = 46 << 2;
  ASSERT_EQ(::setsockopt(socket->native_handle(), IPPROTO_IP, IP_TOS, &tos, sizeof tos), 0);
  session->shared->socket.replace(socket);
  session->shared->peer_filter.with([](MediaPeerFilter& f) {
    f.learned_peer = asio::ip::udp::endpoint{asio::ip::make_address("::1"), 5004};
  });
  session->shared->tick_counter = 77;
  session->shared->timing_marks.with([](MediaTimingMarks& m) { m.answer = Instant{3s}; });

  const auto snapshot = media_stats_for_call(registry, "call-1");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->core_version, "0.6.49");
  EXPECT_EQ(snapshot->rtp_tos_readback, static_cast<std::uint32_t>(tos));
  EXPECT_EQ(snapshot->local_media_address, "127.0.0.1:" + std::to_string(socket->local_endpoint().port()));
  EXPECT_EQ(snapshot->remote_address, "[::1]:5004");
  EXPECT_EQ(snapshot->tx_ticks, 77u);
  EXPECT_TRUE(snapshot->media_socket_present);
  // The answer at 3 s less the call start at 1 s gives 2000 ms.
  EXPECT_EQ(snapshot->timings.t_answer_ms, 2000u);
  EXPECT_EQ(snapshot->rx_packets_lost, 0u);

  // Without the socket the fields read from it must turn empty again, not keep the values of the
  // previous snapshot.
  session->shared->socket.replace(nullptr);
  const auto without = media_stats_for_call(registry, "call-1");
  EXPECT_FALSE(without->rtp_tos_readback);
  EXPECT_FALSE(without->local_media_address);
  EXPECT_FALSE(without->media_socket_present);
}

TEST_F(SessionStats, QualityReportFollowsTheSession) {
  // RTCP alone gives no report.
  session->shared->stats.with([](MediaStatsSnapshot& s) { s.rtcp_packets_received = 3; });
  EXPECT_FALSE(build_call_quality(registry, "call-1"));

  session->shared->stats.with([](MediaStatsSnapshot& s) {
    s.packets_received = 100;
    s.rtt_ms = 40.0f;
  });
  session->shared->negotiated_codec.with([](sdp::VoiceCodec& c) { c = sdp::VoiceCodec::Opus; });
  session->call_audio.with([](SessionAudioFacts& r) { r.input_device = "  USB Mic "; });
  // The codec counts only once remote media has been applied.
  auto report = build_call_quality(registry, "call-1");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->codec);
  // The grade is missing here although packets and a round-trip time are already known; it appears
  // in the second report, after remote media and keys are set.
  EXPECT_FALSE(report->grade);
  EXPECT_FALSE(report->srtp);

  session->remote_media_applied = true;
  account::SrtpKeyingMaterial key;
  // AES-128 sizes, a 16-byte master key and a 14-byte salt; the fill values don't matter.
  key.master_key.assign(16, 1);
  key.master_salt.assign(14, 2);
  ASSERT_TRUE(install_srtp_contexts(session->shared->srtp, key));
  report = build_call_quality(registry, "call-1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->codec, "opus");
  EXPECT_TRUE(report->srtp);
  EXPECT_EQ(report->remoteLossPercent, 0.0);
  ASSERT_TRUE(report->grade);
  // The blanks around the stored device name are trimmed in the report.
  EXPECT_EQ(report->media->inputDevice, "USB Mic");
  // The first 16 characters are exactly the opening brace, the codec pair and its comma, so this
  // also fixes codec as the first key.
  EXPECT_EQ(call_live_stats_json(registry, "call-1").substr(0, 16), R"({"codec":"opus",)");
}

}  // namespace
}  // namespace vyn::media
