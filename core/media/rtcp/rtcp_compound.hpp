#pragma once

#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/runtime/clock.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vyn::media {

struct RtcpSenderReportView {
  std::uint32_t sender_ssrc = 0;
  NtpTimestamp ntp;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t octet_count = 0;
  std::vector<RtcpReportBlock> blocks;
  bool operator==(const RtcpSenderReportView&) const = default;
};

struct RtcpReceiverReportView {
  std::uint32_t sender_ssrc = 0;
  std::vector<RtcpReportBlock> blocks;
  bool operator==(const RtcpReceiverReportView&) const = default;
};

struct RtcpGoodbyeView {
  std::vector<std::uint32_t> ssrcs;
  bool operator==(const RtcpGoodbyeView&) const = default;
};

struct RtcpOtherView {
  std::uint8_t packet_type = 0;
  bool operator==(const RtcpOtherView&) const = default;
};

using RtcpPacketView = std::variant<RtcpSenderReportView, RtcpReceiverReportView, RtcpGoodbyeView, RtcpOtherView>;

// Walks a compound RTCP packet; nothing when any packet in it is malformed. Fewer than
// four bytes left at the end are ignored.
std::optional<std::vector<RtcpPacketView>> walk_rtcp_compound(std::span<const std::uint8_t> bytes);

// Round trip from a report block about us: A - LSR - DLSR in 1/65536 s with A the
// middle 32 bits of `now`; nothing when LSR is 0 or the result exceeds 10 s (which is
// also what a negative, wrapped result gives).
std::optional<float> rtcp_round_trip_ms(runtime::WallTime now, const RtcpReportBlock& block);

// How far below zero a round trip may come out and still read as 0 ms: 10 ms, in units of
// 1/65536 s.
inline constexpr std::uint32_t kRoundTripTickSlack = 655;

}  // namespace vyn::media
