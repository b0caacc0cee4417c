// A call's receive path against real UDP senders on 127.0.0.1: a stranger on another
// port of the peer's address must not take the stream, nor must the peer's RTCP; the
// peer itself moving its port (a NAT rebinding) must be followed.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/media/receive_path.hpp"
#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtp_packet.hpp"
#include "tests/media/loopback_call.hpp"
#include "tests/support/eventually.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

constexpr std::uint32_t kPeerSsrc = 0x1234ABCD;

std::vector<std::uint8_t> rtp(std::uint16_t sequence, std::uint32_t ssrc, std::uint8_t payload_type = 0) {
  std::vector<std::uint8_t> datagram(rtp_header_size + 160, 0xFF);
  write_rtp_header({.payload_type = payload_type, .sequence = sequence, .timestamp = sequence * 160u, .ssrc = ssrc},
                   datagram);
  return datagram;
}

struct SourceLearning : ::testing::Test {
  runtime::Runtime rt{1, "media-learn"};
  std::shared_ptr<MediaSession> session = testing::prepare_loopback_session(
      rt, {.local_address = "127.0.0.1", .codec_names = {"PCMU"}, .user_name = "a"});
  asio::io_context io;
  udp::socket peer{io, {asio::ip::make_address("127.0.0.1"), 0}};
  udp::socket stranger{io, {asio::ip::make_address("127.0.0.1"), 0}};
  udp::endpoint ours;

  void SetUp() override {
    ASSERT_TRUE(session);
    ours = {asio::ip::make_address("127.0.0.1"), session->shared->socket.get()->local_endpoint().port()};
    testing::connect_loopback(*session, peer.local_endpoint().port(), sdp::VoiceCodec::Pcmu, 0);
    session->receive_task_started = true;
    session->task_handles.with([&](std::vector<runtime::TaskHandle>& h) { h.push_back(spawn_media_tasks(session)); });
  }
  void TearDown() override {
    if (session) runtime::block_on(rt.executor(), stop_media_session(session));
  }

  MediaStatsSnapshot stats() const {
    return session->shared->stats.with([](const MediaStatsSnapshot& s) { return s; });
  }
  udp::endpoint learned() const {
    return session->shared->peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer.value(); });
  }
  // Waits until the receive task has taken `datagrams` datagrams in all; it counts one as
  // it takes it, before it is filtered and counted again, so outcomes are awaited apart.
  void settle(std::uint64_t datagrams) const {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (stats().rx_datagrams < datagrams && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(stats().rx_datagrams, datagrams);
  }
};

TEST_F(SourceLearning, AStrangerOnAnotherPortNeverTakesTheStream) {
  std::uint64_t sent = 0;
  std::uint16_t sequence = 1000;
  const std::vector<std::uint8_t> junk(60, 0x5A);
  // A second of the peer's stream (50 packets), with 200 junk datagrams and 50 RTP
  // packets of a foreign SSRC (consecutive sequence numbers) from another port between.
  for (int i = 0; i < 50; ++i) {
    peer.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
    for (int j = 0; j < 4; ++j) stranger.send_to(asio::buffer(junk), ours);
    stranger.send_to(asio::buffer(rtp(static_cast<std::uint16_t>(7000 + i), 0x0BADF00D)), ours);
    sent += 6;
    if (i % 10 == 9) settle(sent);  // keeps the socket's buffer from overflowing
  }
  settle(sent);
  EXPECT_TRUE(vyn::test::eventually([&] {
    const auto s = stats();
    return s.packets_received == 50u && s.rtp_dropped_foreign_source == 50u;
  })) << stats().packets_received << " received, " << stats().rtp_dropped_foreign_source << " dropped";
  const auto s = stats();
  ASSERT_EQ(s.rtp_foreign_source_drops.size(), 1u);
  EXPECT_EQ(s.rtp_foreign_source_drops[0].source, endpoint_text(stranger.local_endpoint()));
  EXPECT_EQ(learned(), peer.local_endpoint());
  EXPECT_EQ(session->shared->reception.remote_ssrc.load(), kPeerSsrc);
}

TEST_F(SourceLearning, APeerThatMovesItsPortIsFollowedWithinFourPackets) {
  std::uint16_t sequence = 1;
  for (int i = 0; i < 10; ++i) peer.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(10);
  // The same stream goes on from a new port.
  udp::socket moved(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (int i = 0; i < 3; ++i) moved.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(13);
  EXPECT_EQ(learned(), peer.local_endpoint());
  EXPECT_EQ(stats().packets_received, 10u);
  moved.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(14);
  EXPECT_TRUE(vyn::test::eventually([&] { return learned() == moved.local_endpoint(); }));
  for (int i = 0; i < 6; ++i) moved.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(20);
  EXPECT_TRUE(vyn::test::eventually([&] {
    const auto s = stats();
    return s.packets_received == 17u && s.rtp_dropped_foreign_source == 3u;
  })) << stats().packets_received << " received, " << stats().rtp_dropped_foreign_source << " dropped";
}

TEST_F(SourceLearning, APeerLatchedBehindANatKeepsOurRtpWhereItsRtpComesFrom) {
  // The peer's description names a private address: its packets arrive from the NAT's.
  session->shared->peer_filter.with([&](MediaPeerFilter& f) {
    f = MediaPeerFilter{};
    set_negotiated_peer(f, {asio::ip::make_address("10.0.0.1"), peer.local_endpoint().port()},
                        runtime::MonotonicClock::now(), true);
  });
  std::uint16_t sequence = 1;
  for (int i = 0; i < 5; ++i) peer.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(5);
  ASSERT_TRUE(vyn::test::eventually([&] { return learned() == peer.local_endpoint(); }));

  // Its RTCP, mapped by the NAT on a port of its own: answered there, RTP stays.
  udp::socket rtcp(io, {asio::ip::make_address("127.0.0.1"), 0});
  rtcp.send_to(asio::buffer(build_rtcp_receiver_report(kPeerSsrc, std::nullopt)), ours);
  settle(6);
  EXPECT_TRUE(vyn::test::eventually([&] { return stats().rtcp_packets_received == 1u; }));
  EXPECT_EQ(learned(), peer.local_endpoint());
  EXPECT_EQ(session->shared->peer_filter.with(rtcp_destination), rtcp.local_endpoint());

  // One forged packet of the peer's stream from another port of the NAT's address.
  stranger.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(7);
  EXPECT_EQ(learned(), peer.local_endpoint());

  // A real rebinding: the stream goes on from a new port.
  udp::socket moved(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (int i = 0; i < 4; ++i) moved.send_to(asio::buffer(rtp(sequence++, kPeerSsrc)), ours);
  settle(11);
  EXPECT_TRUE(vyn::test::eventually([&] { return learned() == moved.local_endpoint(); }));
}

}  // namespace
}  // namespace vyn::media
