#include "core/media/rtcp/interarrival_jitter.hpp"
#include "core/media/rtcp/rtcp_compound.hpp"
#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtcp/rtcp_reporter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Instant = runtime::MonotonicClock::time_point;

const RtcpReportBlock kBlock{0x11223344, 25, 10, 0x0001FFFF, 20, 0xAABBCCDD, 98304};
const Bytes kBlockBytes{0x11, 0x22, 0x33, 0x44, 25, 0x00, 0x00, 0x0A, 0x00, 0x01, 0xFF, 0xFF,
                        0x00, 0x00, 0x00, 0x14, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x01, 0x80, 0x00};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RtcpPackets, ReportsByteForByte) {
  const RtcpSenderInfo info{{0xE1A2B3C4, 0x80000000}, 0x00012345, 7, 1204};
  const Bytes sr_header{0x81, 200, 0x00, 0x0C, 0xCA, 0xFE, 0xBA, 0xBE, 0xE1, 0xA2, 0xB3, 0xC4, 0x80, 0, 0, 0,
                        0x00, 0x01, 0x23, 0x45, 0, 0, 0, 7, 0, 0, 0x04, 0xB4};
  EXPECT_EQ(build_rtcp_sender_report(0xCAFEBABE, info, kBlock), sr_header + kBlockBytes);
  auto no_block = build_rtcp_sender_report(0xCAFEBABE, info, std::nullopt);
  EXPECT_EQ(no_block.size(), 28u);
  EXPECT_EQ(no_block[0], 0x80);
  EXPECT_EQ(no_block[3], 6);

  EXPECT_EQ(build_rtcp_receiver_report(0xCAFEBABE, kBlock),
            (Bytes{0x81, 201, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE} + kBlockBytes));
  EXPECT_EQ(build_rtcp_receiver_report(0xCAFEBABE, std::nullopt), (Bytes{0x80, 201, 0x00, 0x01, 0xCA, 0xFE, 0xBA, 0xBE}));

  const Bytes bye = build_rtcp_goodbye(0x01020304);
  EXPECT_EQ(bye, (Bytes{0x81, 0xCB, 0x00, 0x04, 1, 2, 3, 4, 0x0B, 's', 'e', 's', 's', 'i', 'o', 'n', ' ', 'e', 'n', 'd'}));
  EXPECT_EQ(kMediaPathProbe, (std::array<std::uint8_t, 8>{0x80, 204, 0, 1, 'V', 'Y', 'N', 'p'}));
}

TEST(RtcpPackets, SourceDescriptionPadding) {
  struct Case {
    std::size_t cname_length;
    std::size_t chunk_length;
  };
  for (const auto& c : {Case{8, 16}, Case{10, 20}, Case{0, 8}, Case{2, 12}, Case{300, 264}}) {
    const std::string cname(c.cname_length, 'c');
    const auto sdes = build_rtcp_sdes(0x0A0B0C0D, cname);
    ASSERT_EQ(sdes.size(), 4 + c.chunk_length) << c.cname_length;
    EXPECT_EQ(sdes[0], 0x81);
    EXPECT_EQ(sdes[1], 202);
    EXPECT_EQ((sdes[2] << 8) | sdes[3], static_cast<int>(c.chunk_length / 4)) << c.cname_length;
    EXPECT_EQ(sdes[8], 1);
    EXPECT_EQ(sdes[9], std::min<std::size_t>(c.cname_length, 255));
    EXPECT_EQ(sdes.back(), 0);
  }
  EXPECT_EQ(build_rtcp_sdes(1, "user@host"),
            (Bytes{0x81, 202, 0, 4, 0, 0, 0, 1, 1, 9, 'u', 's', 'e', 'r', '@', 'h', 'o', 's', 't', 0}));
}

TEST(RtcpPackets, ReportBlockParsing) {
  const auto parsed = parse_rtcp_report_block(Bytes{9, 9} + kBlockBytes, 2);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, kBlock);
  EXPECT_EQ(parsed->second, 26u);
  EXPECT_FALSE(parse_rtcp_report_block(kBlockBytes, 1));
  EXPECT_FALSE(parse_rtcp_report_block(kBlockBytes, 100));

  Bytes negative = kBlockBytes;
  negative[5] = 0xFF;
  negative[6] = 0xFF;
  negative[7] = 0xFE;
  EXPECT_EQ(parse_rtcp_report_block(negative, 0)->first.cumulative_lost, -2);
}

TEST(RtcpPackets, NtpTimestampFromWallClock) {
  const runtime::WallTime wall{std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(250'000'000)};
  const auto ntp = ntp_from_wall(wall);
  EXPECT_EQ(ntp.seconds, static_cast<std::uint32_t>(1'700'000'000ull + 2208988800ull));
  EXPECT_EQ(ntp.fraction, 0x40000000u);
  EXPECT_EQ(ntp_middle32({0x12345678, 0x9ABCDEF0}), 0x56789ABCu);
  EXPECT_EQ(ntp_from_wall(runtime::WallTime{} - std::chrono::seconds(5)), (NtpTimestamp{2208988800u, 0}));
}

RtcpTickInputs inputs_for(std::uint32_t highest, std::uint32_t received) {
  RtcpTickInputs inputs;
  inputs.ssrc = 0x01010101;
  inputs.cname = "vyn@127.0.0.1";
  inputs.remote_ssrc = 0x02020202;
  inputs.base_sequence = 1;
  inputs.highest_sequence = highest;
  inputs.received = received;
  return inputs;
}

TEST(RtcpReporter, LossFigures) {
  struct Case {
    const char* name;
    std::uint32_t highest;
    std::uint32_t received;
    std::uint8_t fraction;
    std::int32_t cumulative;
  };
  const Case cases[] = {
      {"expected 100, received 90", 100, 90, 25, 10},
      {"duplicates", 100, 101, 0, 0},
      {"highest below base counts one expected", 0, 1, 0, 0},
      {"across a cycle", 0x00010000 + 9, 65545, 0, 0},
  };
  for (const auto& c : cases) {
    RtcpReporter reporter;
    const auto block = reporter.report_block(inputs_for(c.highest, c.received));
    ASSERT_TRUE(block) << c.name;
    EXPECT_EQ(block->fraction_lost, c.fraction) << c.name;
    EXPECT_EQ(block->cumulative_lost, c.cumulative) << c.name;
    EXPECT_EQ(block->highest_sequence, c.highest) << c.name;
  }
  RtcpReporter reporter;
  auto no_source = inputs_for(10, 10);
  no_source.remote_ssrc = 0;
  EXPECT_FALSE(reporter.report_block(no_source));
}

TEST(RtcpReporter, FractionLostCoversOnlyTheLastInterval) {
  RtcpReporter reporter;
  // 100 expected, 90 received: 10 % lost in the first interval.
  EXPECT_EQ(reporter.report_block(inputs_for(100, 90))->fraction_lost, 25);
  // The next 100 arrive in full: the interval had no loss, the total stays 10.
  const auto second = reporter.report_block(inputs_for(200, 190));
  EXPECT_EQ(second->fraction_lost, 0);
  EXPECT_EQ(second->cumulative_lost, 10);
  // Half of the next 50 are lost.
  EXPECT_EQ(reporter.report_block(inputs_for(250, 215))->fraction_lost, 128);
  // A new source starts over.
  auto other = inputs_for(10, 5);
  other.remote_ssrc = 0x03030303;
  EXPECT_EQ(reporter.report_block(other)->fraction_lost, 128);
}

TEST(RtcpReporter, DelaySinceLastSenderReport) {
  const Instant arrival{10s};
  EXPECT_EQ(dlsr_units(arrival + 1500ms, arrival), 98304u);
  EXPECT_EQ(dlsr_units(arrival + 1s, arrival), 65536u);
  EXPECT_EQ(dlsr_units(arrival + 15us, arrival), 1u);
  EXPECT_EQ(dlsr_units(arrival, std::nullopt), 0u);
  EXPECT_EQ(dlsr_units(arrival - 1s, arrival), 0u);
  EXPECT_EQ(dlsr_units(arrival + std::chrono::hours(24 * 800), arrival), 0xFFFFFFFFu);

  RtcpReporter reporter;
  auto inputs = inputs_for(10, 10);
  inputs.last_sr = 0x12345678;
  inputs.last_sr_arrival = arrival;
  inputs.now = arrival + 1500ms;
  const auto block = reporter.report_block(inputs);
  EXPECT_EQ(block->last_sr, 0x12345678u);
  EXPECT_EQ(block->delay_since_last_sr, 98304u);
}

TEST(RtcpReporter, CompoundIsReceiverReportUntilRtpIsSent) {
  RtcpReporter reporter;
  auto inputs = inputs_for(10, 10);
  inputs.remote_ssrc = 0;
  auto packet = reporter.build(inputs);
  EXPECT_EQ(packet[0], 0x80);
  EXPECT_EQ(packet[1], 201);
  EXPECT_EQ(Bytes(packet.begin() + 8, packet.end()), build_rtcp_sdes(inputs.ssrc, inputs.cname));

  inputs.packets_sent = 0x100000005;  // the low 32 bits go on the wire
  inputs.bytes_sent = 860;
  inputs.rtp_timestamp = 4242;
  inputs.wall_now = runtime::WallTime{std::chrono::seconds(1'700'000'000)};
  packet = reporter.build(inputs);
  const auto walked = walk_rtcp_compound(packet);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 2u);
  const auto& sr = std::get<RtcpSenderReportView>(walked->at(0));
  EXPECT_EQ(sr.packet_count, 5u);
  EXPECT_EQ(sr.octet_count, 860u);
  EXPECT_EQ(sr.rtp_timestamp, 4242u);
  EXPECT_EQ(sr.ntp, ntp_from_wall(inputs.wall_now));
  EXPECT_TRUE(sr.blocks.empty());
  EXPECT_EQ(walked->at(1), RtcpPacketView(RtcpOtherView{202}));
}

TEST(RtcpCompound, WalkTable) {
  const Bytes rr = build_rtcp_receiver_report(7, kBlock);
  const Bytes bye = build_rtcp_goodbye(9);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::size_t> packets;
  };
  Bytes wrong_version = rr;
  wrong_version[0] = 0x41;
  Bytes too_long = rr;
  too_long[3] = 8;
  Bytes rr_zero_length{0x80, 201, 0, 0};
  Bytes sr_too_short{0x80, 200, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes block_overflow = rr;
  block_overflow[0] = 0x82;  // claims two blocks, holds one
  Bytes bye_overflow{0x83, 203, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
  const Case cases[] = {
      {"rr + sdes + bye", rr + build_rtcp_sdes(7, "x") + bye, 3},
      {"trailing three bytes", rr + Bytes{0x80, 0, 0}, 1},
      {"empty", {}, 0},
      {"wrong version", wrong_version, std::nullopt},
      {"length past the end", too_long, std::nullopt},
      {"rr with length 0", rr_zero_length, std::nullopt},
      {"sr with length 5", sr_too_short, std::nullopt},
      {"block past the packet", block_overflow + bye, std::nullopt},
      {"goodbye ssrc past the datagram", bye_overflow, std::nullopt},
      {"probe", Bytes(kMediaPathProbe.begin(), kMediaPathProbe.end()), 1},
  };
  for (const auto& c : cases) {
    const auto walked = walk_rtcp_compound(c.bytes);
    ASSERT_EQ(walked.has_value(), c.packets.has_value()) << c.name;
    if (walked) {
      EXPECT_EQ(walked->size(), *c.packets) << c.name;
    }
  }
  const auto parsed = walk_rtcp_compound(rr);
  EXPECT_EQ(std::get<RtcpReceiverReportView>(parsed->at(0)), (RtcpReceiverReportView{7, {kBlock}}));
}

TEST(RtcpCompound, RoundTripFromLsrAndDlsr) {
  // A is the middle 32 bits of the arrival time; one second of LSR-to-A less DLSR.
  const runtime::WallTime arrival{std::chrono::seconds(1'700'000'010)};
  const std::uint32_t a = ntp_middle32(ntp_from_wall(arrival));
  RtcpReportBlock block;
  block.last_sr = a - 3 * 65536;
  block.delay_since_last_sr = 2 * 65536;
  EXPECT_EQ(rtcp_round_trip_ms(arrival, block), 1000.0f);
  block.delay_since_last_sr = 2 * 65536 + 32768;
  EXPECT_EQ(rtcp_round_trip_ms(arrival, block), 500.0f);
  block.delay_since_last_sr = 4 * 65536;  // negative: wraps past 10 s
  EXPECT_FALSE(rtcp_round_trip_ms(arrival, block));
  // Just below zero: a peer's delay rounded up past a sub-millisecond round trip.
  block.delay_since_last_sr = 3 * 65536 + 1;
  EXPECT_EQ(rtcp_round_trip_ms(arrival, block), 0.0f);
  block.delay_since_last_sr = 3 * 65536 + 655;  // 10 ms below
  EXPECT_EQ(rtcp_round_trip_ms(arrival, block), 0.0f);
  block.delay_since_last_sr = 3 * 65536 + 656;
  EXPECT_FALSE(rtcp_round_trip_ms(arrival, block));
  block.delay_since_last_sr = 3 * 65536;  // exactly zero
  EXPECT_EQ(rtcp_round_trip_ms(arrival, block), 0.0f);
  block.last_sr = a - 11 * 65536;
  block.delay_since_last_sr = 0;
  EXPECT_FALSE(rtcp_round_trip_ms(arrival, block));
  block.last_sr = 0;
  EXPECT_FALSE(rtcp_round_trip_ms(arrival, block));
}

TEST(InterarrivalJitter, SteadyStreamHasNoJitter) {
  InterarrivalJitter jitter;
  for (std::uint32_t i = 0; i < 100; ++i) {
    jitter.on_packet(1000 + 160 * i, Instant{5s + 20ms * i}, 8000);
  }
  EXPECT_EQ(jitter.value(), 0u);
}

TEST(InterarrivalJitter, FollowsRfc3550Estimator) {
  InterarrivalJitter jitter;
  // Every other packet 5 ms late (40 timestamp units at 8 kHz): |D| = 40 for each packet after the first.
  double reference = 0;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto late = (i % 2 == 1) ? 5ms : 0ms;
    jitter.on_packet(160 * i, Instant{1s + 20ms * i + late}, 8000);
    if (i > 0) reference += (40.0 - reference) / 16.0;
  }
  EXPECT_NEAR(jitter.value(), reference, 1.0);
  EXPECT_GE(jitter.value(), 38u);
  // The timestamp wraps without a jump in the estimate.
  InterarrivalJitter wrapping;
  for (std::uint32_t i = 0; i < 50; ++i) wrapping.on_packet(0xFFFFFF00u + 960 * i, Instant{20ms * i}, 48000);
  EXPECT_EQ(wrapping.value(), 0u);
  jitter.restart();
  EXPECT_EQ(jitter.value(), 0u);
}

}  // namespace
}  // namespace vyn::media
