#include "core/media/receive_path.hpp"

#include <gtest/gtest.h>

#include "core/media/g711.hpp"
#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtp_packet.hpp"
#include "core/media/srtp/srtp_keys.hpp"
#include "core/media/srtp/srtp_protect.hpp"
#include "core/media/stats/call_quality.hpp"
#include "core/runtime/clock.hpp"
#include "tests/media/session_fixture.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::endpoint;
using testing::rtp;

Bytes event(std::uint8_t code, bool end) { return {code, static_cast<std::uint8_t>(end ? 0x8A : 0x0A), 0, 160}; }

struct ReceiveFixture : ::testing::Test, testing::SharedRecords {
  asio::ip::udp::endpoint peer = endpoint("203.0.113.5", 4000);
  ReceivePath path{shared, now};

  ReceiveFixture() {
    set_codec(sdp::VoiceCodec::Pcmu, 0);
    set_peer(peer);
  }
  void receive(const Bytes& datagram, const asio::ip::udp::endpoint& from) {
    now += 20ms;
    path.handle_datagram(datagram, from, now);
  }
  void receive(const Bytes& datagram) { receive(datagram, peer); }
};

TEST_F(ReceiveFixture, ForeignSourcesAreCountedAndListed) {
  const auto stranger = endpoint("198.51.100.9", 5000);
  receive(rtp(1), stranger);
  receive(rtp(2), stranger);
  auto s = stats();
  EXPECT_EQ(s.rx_datagrams, 2u);
  EXPECT_EQ(s.rtp_dropped_foreign_source, 2u);
  ASSERT_EQ(s.rtp_foreign_source_drops.size(), 1u);
  const auto& drop = s.rtp_foreign_source_drops[0];
  EXPECT_EQ(drop.source, "198.51.100.9:5000");
  EXPECT_EQ(drop.negotiated_peer, "203.0.113.5:4000");
  EXPECT_FALSE(drop.accepted_source_ip);
  EXPECT_EQ(drop.packets, 2u);
  EXPECT_EQ(drop.first_at_ms, 20u);
  EXPECT_EQ(drop.last_at_ms, 40u);
  for (int i = 0; i < 16; ++i) receive(rtp(3), endpoint("198.51.100." + std::to_string(20 + i), 5000));
  s = stats();
  EXPECT_EQ(s.rtp_foreign_source_drops.size(), 16u);
  EXPECT_EQ(s.rtp_dropped_foreign_source, 18u);
  EXPECT_EQ(s.packets_received, 0u);
}

TEST_F(ReceiveFixture, AnotherPortOfThePeerIpReachesNothingUntilLearned) {
  for (std::uint16_t seq = 1; seq <= 3; ++seq) receive(rtp(seq));
  const auto other_port = endpoint("203.0.113.5", 4010);
  // Junk, a foreign SSRC and another payload type from the other port: all dropped.
  receive(Bytes(40, 0x11), other_port);
  for (std::uint16_t seq = 100; seq < 110; ++seq) receive(rtp(seq, 0x5555), other_port);
  receive(rtp(4, 0xABCD, 8), other_port);
  auto s = stats();
  EXPECT_EQ(s.packets_received, 3u);
  EXPECT_EQ(s.rtp_dropped_foreign_source, 11u);
  ASSERT_EQ(s.rtp_foreign_source_drops.size(), 1u);
  EXPECT_EQ(s.rtp_foreign_source_drops[0].source, "203.0.113.5:4010");
  EXPECT_EQ(shared->reception.remote_ssrc.load(), 0xABCDu);
  EXPECT_EQ(shared->peer_filter.value.learned_peer, peer);

  // The peer's own stream going on from the new port: learned with its fourth packet,
  // which plays; the three before it do not.
  for (std::uint16_t seq = 4; seq <= 7; ++seq) receive(rtp(seq), other_port);
  s = stats();
  EXPECT_EQ(shared->peer_filter.value.learned_peer, other_port);
  EXPECT_EQ(s.packets_received, 4u);
  EXPECT_EQ(s.rtp_dropped_foreign_source, 14u);
}

TEST_F(ReceiveFixture, WhilePausedAnUnlearnedPortDoesNotMoveReception) {
  receive(rtp(1));
  shared->paused = true;
  for (std::uint16_t seq = 500; seq < 503; ++seq) receive(rtp(seq, 0x7777), endpoint("203.0.113.5", 4010));
  EXPECT_EQ(shared->reception.remote_ssrc.load(), 0xABCDu);
  EXPECT_EQ(shared->reception.highest_sequence.load() & 0xFFFF, 1u);
}

TEST_F(ReceiveFixture, ClassificationAndMalformedRtcp) {
  struct Case {
    const char* what;
    Bytes datagram;
    std::uint64_t rtcp_received;
  };
  const Case cases[] = {
      {"7-byte datagram is unreadable RTP", Bytes(7, 0x80), 0},
      {"sender report too short", {0x80, 0xC8, 0x00, 0x01, 0, 0, 0, 1}, 0},
      {"receiver report with a length beyond the datagram", {0x80, 0xC9, 0x00, 0x05, 0, 0, 0, 1}, 0},
      {"empty receiver report", {0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    const auto before = stats();
    receive(c.datagram);
    const auto after = stats();
    EXPECT_EQ(after.rx_datagrams, before.rx_datagrams + 1) << c.what;
    EXPECT_EQ(after.rtcp_packets_received - before.rtcp_packets_received, c.rtcp_received) << c.what;
    EXPECT_EQ(after.packets_received, before.packets_received) << c.what;
  }
}

TEST_F(ReceiveFixture, ReportBlocksAboutUsSetLossAndRoundTrip) {
  runtime::ManualClock clock;
  runtime::ScopedClock scoped(clock);
  const std::uint32_t a = ntp_middle32(ntp_from_wall(clock.wall_now()));
  struct Case {
    std::uint32_t ssrc;
    std::uint8_t fraction;
    std::uint32_t lsr;
    std::uint32_t dlsr;
    std::uint8_t expect_fraction;
    std::optional<float> expect_rtt;
  };
  const Case cases[] = {
      {0x11223344, 40, 0, 0, 40, std::nullopt},                            // LSR 0: no round trip
      {0x11223344, 7, a - 65536 - 0x8000, 0x8000, 7, 1000.0f},             // one second
      {0x11223344, 8, a - 11 * 65536, 0, 8, 1000.0f},                       // 11 s: kept as it was
      {0x99999999, 200, a - 65536, 0, 8, 1000.0f},                          // about someone else
  };
  for (const Case& c : cases) {
    RtcpReportBlock block{.ssrc = c.ssrc, .fraction_lost = c.fraction, .last_sr = c.lsr, .delay_since_last_sr = c.dlsr};
    receive(build_rtcp_receiver_report(0xABCD, block));
    const auto s = stats();
    EXPECT_EQ(s.last_remote_fraction_lost, c.expect_fraction);
    EXPECT_EQ(s.rtt_ms.has_value(), c.expect_rtt.has_value());
    if (c.expect_rtt && s.rtt_ms) {
      EXPECT_NEAR(*s.rtt_ms, *c.expect_rtt, 0.1f);
    }
  }
}

TEST_F(ReceiveFixture, SenderReportStoresLastSrAndAdoptsTheSsrc) {
  const RtcpSenderInfo info{.ntp = {0x00012345, 0xABCD0000}};
  receive(build_rtcp_sender_report(0x5150, info, std::nullopt));
  EXPECT_EQ(shared->reception.last_sr.load(), 0x2345ABCDu);
  EXPECT_EQ(shared->reception.remote_ssrc.load(), 0x5150u);
  EXPECT_TRUE(shared->reception.last_sr_arrival);
}

TEST_F(ReceiveFixture, AudioReachesPlayoutAndIsCounted) {
  for (std::uint16_t seq = 1; seq <= 3; ++seq) receive(rtp(seq));
  const auto s = stats();
  EXPECT_EQ(s.packets_received, 3u);
  EXPECT_EQ(s.rx_audio_frames, 3u);
  EXPECT_EQ(s.bytes_received, 3u * 172);
  EXPECT_GT(s.rx_energy, 0u);
  EXPECT_EQ(shared->playout.size(), 3u);
  EXPECT_GT(shared->receive_level.read().level, 0.0f);
}

TEST_F(ReceiveFixture, LossIsCountedUnlessTheGapIsExcused) {
  struct Case {
    bool excuse;
    bool remote_hold;
    std::uint64_t lost;
    std::uint64_t plc;
  };
  const Case cases[] = {{false, false, 3, 3}, {true, false, 0, 0}, {false, true, 0, 0}};
  for (const Case& c : cases) {
    testing::SharedRecords records;
    records.set_codec(sdp::VoiceCodec::Pcmu, 0);
    records.set_peer(peer);
    ReceivePath p(records.shared, records.now);
    p.handle_datagram(rtp(10), peer, records.now);
    records.shared->reception.excuse_next_gap = c.excuse;
    records.shared->remote_hold = c.remote_hold;
    p.handle_datagram(rtp(14), peer, records.now);
    EXPECT_EQ(packets_lost(records.shared->reception), c.lost);
    EXPECT_EQ(records.stats().plc_frames, c.plc);
  }
}

TEST_F(ReceiveFixture, ANewSsrcWithLowerSequenceNumbersPlaysFromItsThirdPacket) {
  receive(rtp(100, 1));
  receive(rtp(101, 1));
  // The new stream's first two packets look old against 101 and are not played; its
  // third restarts tracking, which forgets the old stream's last sequence number.
  for (std::uint16_t seq = 50; seq < 54; ++seq) receive(rtp(seq, 2));
  const auto s = stats();
  EXPECT_EQ(shared->reception.remote_ssrc.load(), 2u);
  EXPECT_EQ(s.rx_audio_frames, 4u);
  EXPECT_EQ(s.plc_frames, 0u);
  EXPECT_EQ(packets_lost(shared->reception), 0u);
  EXPECT_EQ(path.last_audio_sequence(), 53);
}

TEST_F(ReceiveFixture, ALateAndARepeatedPacketAcrossTheWrapLeaveLossAtZero) {
  for (const std::uint16_t seq : {65533, 65534, 65535, 0, 1, 65535, 2, 1, 3}) receive(rtp(seq));
  const std::uint64_t lost = packets_lost(shared->reception);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(shared->reception.cycles.load(), 1u);
  const auto quality = compute_call_quality({.loss_fraction = static_cast<double>(lost) / 7.0, .codec_class = 1});
  EXPECT_NE(quality.grade, QualityGrade::bad);
  EXPECT_EQ(stats().rx_audio_frames, 7u);
}

TEST_F(ReceiveFixture, ASequenceJumpBackOnTheSameSsrcPlaysFromItsSecondPacket) {
  for (std::uint16_t seq = 40000; seq < 40005; ++seq) receive(rtp(seq));
  for (std::uint16_t seq = 10000; seq < 10005; ++seq) receive(rtp(seq));
  const auto s = stats();
  EXPECT_EQ(s.rx_audio_frames, 9u);
  EXPECT_EQ(path.last_audio_sequence(), 10004);
  EXPECT_EQ(packets_lost(shared->reception), 0u);
  EXPECT_EQ(shared->reception.base_sequence.load(), 10001);
}

TEST_F(ReceiveFixture, APayloadTypeThatIsNotInForceIsDroppedAndCounted) {
  for (std::uint16_t seq = 1; seq <= 3; ++seq) receive(rtp(seq));
  // The far end switches to PCMA without a new description.
  for (std::uint16_t seq = 4; seq <= 8; ++seq) receive(rtp(seq, 0xABCD, 8, Bytes(160, 0xD5)));
  receive(rtp(9, 0xABCD, 101, event(5, true)));
  const auto s = stats();
  EXPECT_EQ(s.rtp_dropped_payload_type, 5u);
  EXPECT_EQ(s.rx_audio_frames, 3u);
  EXPECT_EQ(shared->playout.size(), 3u);
  EXPECT_EQ(s.dtmf_packets_received, 1u);
  EXPECT_EQ(packets_lost(shared->reception), 0u);
}

TEST_F(ReceiveFixture, TelephoneEventsLeaveTheJitterAtTheAudios) {
  // Audio on time, then ten digits whose packets all carry their digit's start timestamp,
  // as RFC 4733 times them.
  std::uint16_t seq = 1;
  for (int i = 0; i < 10; ++i, ++seq) receive(rtp(seq));
  const std::uint32_t audio_jitter = shared->reception_jitter.value();
  for (int digit = 0; digit < 10; ++digit) {
    const std::uint32_t start = seq * 160u;
    for (int i = 0; i < 11; ++i, ++seq) {
      Bytes d(rtp_header_size);
      write_rtp_header({.payload_type = 101, .sequence = seq, .timestamp = start, .ssrc = 0xABCD}, d);
      const Bytes payload = event(static_cast<std::uint8_t>(digit), i >= 8);
      d.insert(d.end(), payload.begin(), payload.end());
      receive(d);
    }
    for (int i = 0; i < 5; ++i, ++seq) receive(rtp(seq));
  }
  EXPECT_EQ(stats().dtmf_digits_received.size(), 10u);
  EXPECT_EQ(shared->reception_jitter.value(), audio_jitter);
}

TEST_F(ReceiveFixture, PausedTracksRtpButPlaysAndCountsNothing) {
  shared->paused = true;
  receive(rtp(1));
  receive(rtp(5));
  receive(build_rtcp_receiver_report(0xABCD, std::nullopt));
  const auto s = stats();
  EXPECT_EQ(s.rx_datagrams, 3u);
  EXPECT_EQ(s.packets_received, 0u);
  EXPECT_EQ(s.rtcp_packets_received, 0u);
  EXPECT_EQ(shared->playout.size(), 0u);
  EXPECT_EQ(packets_lost(shared->reception), 0u);
  EXPECT_EQ(path.last_audio_sequence(), 5);
}

TEST_F(ReceiveFixture, TelephoneEventsBecomeDigitsAndKeepTheLast32) {
  std::uint16_t seq = 1;
  for (int digit = 0; digit < 33; ++digit) {
    const auto code = static_cast<std::uint8_t>(digit % 10);
    receive(rtp(seq++, 0xABCD, 101, event(code, false)));
    receive(rtp(seq++, 0xABCD, 101, event(code, true)));
    receive(rtp(seq++, 0xABCD, 101, event(code, true)));
  }
  const auto s = stats();
  EXPECT_EQ(s.dtmf_packets_received, 99u);
  EXPECT_EQ(s.packets_received, 99u);
  EXPECT_EQ(s.dtmf_digits_received, "12345678901234567890123456789012");
  EXPECT_EQ(s.rx_audio_frames, 0u);
  EXPECT_FALSE(path.last_audio_sequence());
}

TEST_F(ReceiveFixture, WithSrtpKeysPlainRtpIsDroppedAndProtectedRtpPlays) {
  account::SrtpKeyingMaterial material;
  material.master_key = Bytes(16, 0x11);
  material.master_salt = Bytes(14, 0x22);
  auto contexts = derive_srtp_contexts(material);
  ASSERT_TRUE(contexts);
  shared->srtp.install(*contexts);
  receive(rtp(1));
  EXPECT_EQ(stats().packets_received, 0u);
  EXPECT_EQ(stats().srtp_unprotected, 0u);
  auto sender = *contexts;
  Bytes protected_packet = rtp(2);
  ASSERT_TRUE(srtp_protect(sender.rtp_send, protected_packet));
  receive(protected_packet);
  EXPECT_EQ(stats().srtp_unprotected, 1u);
  EXPECT_EQ(stats().packets_received, 1u);
  EXPECT_EQ(stats().bytes_received, protected_packet.size());
}

}  // namespace
}  // namespace vyn::media
