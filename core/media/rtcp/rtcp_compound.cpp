#include "core/media/rtcp/rtcp_compound.hpp"

namespace vyn::media {

namespace {

// Blocks from `first` on, all inside `packet`.
std::optional<std::vector<RtcpReportBlock>> read_blocks(std::span<const std::uint8_t> packet, std::size_t first,
                                                        std::size_t count) {
  std::vector<RtcpReportBlock> blocks;
  blocks.reserve(count);
  std::size_t offset = first;
  for (std::size_t i = 0; i < count; ++i) {
    auto parsed = parse_rtcp_report_block(packet, offset);
    if (!parsed) return std::nullopt;
    blocks.push_back(parsed->first);
    offset = parsed->second;
  }
  return blocks;
}

}  // namespace

std::optional<std::vector<RtcpPacketView>> walk_rtcp_compound(std::span<const std::uint8_t> bytes) {
  std::vector<RtcpPacketView> packets;
  std::size_t offset = 0;
  while (bytes.size() - offset >= 4) {
    const auto rest = bytes.subspan(offset);
    const std::size_t length_field = (std::size_t{rest[2]} << 8) | rest[3];
    const std::size_t packet_length = (length_field + 1) * 4;
    if ((rest[0] >> 6) != 2 || packet_length > rest.size()) return std::nullopt;
    const auto packet = rest.first(packet_length);
    const std::size_t count = rest[0] & 0x1F;
    const std::uint8_t type = rest[1];
    if (type == rtcp_type::kSenderReport) {
      if (length_field < 6) return std::nullopt;
      RtcpSenderReportView view;
      view.sender_ssrc = read_rtcp_u32(packet, 4);
      view.ntp = {read_rtcp_u32(packet, 8), read_rtcp_u32(packet, 12)};
      view.rtp_timestamp = read_rtcp_u32(packet, 16);
      view.packet_count = read_rtcp_u32(packet, 20);
      view.octet_count = read_rtcp_u32(packet, 24);
      auto blocks = read_blocks(packet, 28, count);
      if (!blocks) return std::nullopt;
      view.blocks = std::move(*blocks);
      packets.emplace_back(std::move(view));
    } else if (type == rtcp_type::kReceiverReport) {
      if (length_field == 0) return std::nullopt;
      RtcpReceiverReportView view;
      view.sender_ssrc = read_rtcp_u32(packet, 4);
      auto blocks = read_blocks(packet, 8, count);
      if (!blocks) return std::nullopt;
      view.blocks = std::move(*blocks);
      packets.emplace_back(std::move(view));
    } else if (type == rtcp_type::kGoodbye) {
      RtcpGoodbyeView view;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + 4 * i;
        if (at + 4 > rest.size()) return std::nullopt;
        view.ssrcs.push_back(read_rtcp_u32(rest, at));
      }
      packets.emplace_back(std::move(view));
    } else {
      packets.emplace_back(RtcpOtherView{type});
    }
    offset += packet_length;
  }
  return packets;
}

std::optional<float> rtcp_round_trip_ms(runtime::WallTime now, const RtcpReportBlock& block) {
  if (block.last_sr == 0) return std::nullopt;
  const std::uint32_t arrival = ntp_middle32(ntp_from_wall(now));
  const std::uint32_t round_trip = arrival - block.last_sr - block.delay_since_last_sr;
  // A far end counts its delay in whole milliseconds (or coarser ticks) and may round it
  // up past a sub-millisecond round trip (a LAN, loopback): a result just below zero is
  // a round trip too short to see, not a broken report.
  if (round_trip >= 0u - kRoundTripTickSlack) return 0.0f;
  if (round_trip > 655360u) return std::nullopt;
  return static_cast<float>(static_cast<double>(round_trip) * 1000.0 / 65536.0);
}

}  // namespace vyn::media
