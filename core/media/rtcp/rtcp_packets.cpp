/*
 * Serialises RTCP reports, SDES and goodbye packets into byte vectors in network byte order, and
 * reads report blocks back. Each builder returns one whole packet whose size is a multiple of
 * four, so results can be joined end to end into a compound. The header's length field counts
 * 32-bit words minus one, which is why the values written there follow directly from the byte
 * layout below them. Sender and receiver reports share the block writer, and no state is kept
 * between calls.
 */
#include "core/media/rtcp/rtcp_packets.hpp"

namespace vyn::media {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Seconds from 1900 to 1970: 70 years with 17 leap days, 25567 * 86400.
constexpr std::int64_t kNtpUnixOffset = 2208988800;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace

void write_rtcp_report_block(std::vector<std::uint8_t>& buffer, const RtcpReportBlock& block) {
  put_u32(buffer, block.ssrc);
  // The mask keeps the low 24 bits of the two's complement value, so -1 goes out as 0xFFFFFF and
  // its sign bits cannot spill into the fraction byte above.
  const auto lost = static_cast<std::uint32_t>(block.cumulative_lost) & 0x00FFFFFFu;
  put_u32(buffer, (std::uint32_t{block.fraction_lost} << 24) | lost);
  put_u32(buffer, block.highest_sequence);
  put_u32(buffer, block.jitter);
  put_u32(buffer, block.last_sr);
  put_u32(buffer, block.delay_since_last_sr);
}

std::optional<std::pair<RtcpReportBlock, std::size_t>> parse_rtcp_report_block(std::span<const std::uint8_t> bytes,
                                                                               std::size_t offset) {
  // The offset is compared first because the subtraction is unsigned: with an offset past the end
  // it would wrap to a huge number and pass the second test.
  if (offset > bytes.size() || bytes.size() - offset < 24) return std::nullopt;
  RtcpReportBlock block;
  block.ssrc = read_rtcp_u32(bytes, offset);
  block.fraction_lost = bytes[offset + 4];
  std::uint32_t lost = read_rtcp_u32(bytes, offset + 4) & 0x00FFFFFFu;
  // Bit 23 is the sign of the 24-bit count. 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
  if ((lost & 0x00800000u) != 0) lost |= 0xFF000000u;
  block.cumulative_lost = static_cast<std::int32_t>(lost);
  block.highest_sequence = read_rtcp_u32(bytes, offset + 8);
  block.jitter = read_rtcp_u32(bytes, offset + 12);
  block.last_sr = read_rtcp_u32(bytes, offset + 16);
  block.delay_since_last_sr = read_rtcp_u32(bytes, offset + 20);
  return std::pair{block, offset + 24};
}

NtpTimestamp ntp_from_wall(runtime::WallTime wall) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  const auto ticks = std::chrono::duration_cast<Ticks>(wall.time_since_epoch()).count();
  // Caught before the division, since a negative remainder cast to unsigned would give a
  // meaningless fraction.
  if (ticks < 0) return {static_cast<std::uint32_t>(kNtpUnixOffset), 0};
  const std::int64_t unix_seconds = ticks / kTicksPerSecond;
  const auto remainder = static_cast<std::uint64_t>(ticks % kTicksPerSecond);
  NtpTimestamp ntp;
  // Only the low 32 bits are kept, so the seconds wrap to 0 in 2036 as NTP's own field does.
  ntp.seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(unix_seconds + kNtpUnixOffset));
  // The remainder is below 10,000,000 and so fits 24 bits, which leaves room for the shift by 32
  // in 64 bits. Half a second, 5,000,000 ticks, gives 0x80000000.
  ntp.fraction = static_cast<std::uint32_t>((remainder << 32) / kTicksPerSecond);
  return ntp;
}

// Seconds 0x12345678 with fraction 0x9ABCDEF0 give 0x56789ABC.
std::uint32_t ntp_middle32(NtpTimestamp ntp) { return (ntp.seconds << 16) | (ntp.fraction >> 16); }

std::vector<std::uint8_t> build_rtcp_sender_report(std::uint32_t ssrc, const RtcpSenderInfo& info,
                                                   const std::optional<RtcpReportBlock>& block) {
  std::vector<std::uint8_t> out;
  out.reserve(52);
  // Version 2 sits in the top two bits and the number of report blocks in the low five, so this
  // byte must agree with whether a block is appended below.
  out.push_back(block ? 0x81 : 0x80);
  out.push_back(rtcp_type::kSenderReport);
  // Without a block the packet is 28 bytes, 7 words, written as 6; the block's 24 bytes add 6 more
  // words.
  put_u16(out, block ? 12 : 6);
  put_u32(out, ssrc);
  put_u32(out, info.ntp.seconds);
  put_u32(out, info.ntp.fraction);
  put_u32(out, info.rtp_timestamp);
  put_u32(out, info.packet_count);
  put_u32(out, info.octet_count);
  if (block) write_rtcp_report_block(out, *block);
  return out;
}

std::vector<std::uint8_t> build_rtcp_receiver_report(std::uint32_t ssrc, const std::optional<RtcpReportBlock>& block) {
  std::vector<std::uint8_t> out;
  out.reserve(32);
  out.push_back(block ? 0x81 : 0x80);
  out.push_back(rtcp_type::kReceiverReport);
  // 8 bytes are 2 words, written as 1; with a block 32 bytes are 8 words, written as 7.
  put_u16(out, block ? 7 : 1);
  put_u32(out, ssrc);
  if (block) write_rtcp_report_block(out, *block);
  return out;
}

std::vector<std::uint8_t> build_rtcp_sdes(std::uint32_t ssrc, std::string_view cname) {
  // The item's length field is a single byte, so a longer name could not be described by it.
  const std::string_view cut = cname.substr(0, 255);
  std::vector<std::uint8_t> out;
  out.reserve(4 + 4 + 2 + cut.size() + 4);
  out.push_back(0x81);
  out.push_back(rtcp_type::kSourceDescription);
  put_u16(out, 0);  // length, once the chunk is complete
  put_u32(out, ssrc);
  out.push_back(1);  // CNAME
  out.push_back(static_cast<std::uint8_t>(cut.size()));
  for (const char c : cut) out.push_back(static_cast<std::uint8_t>(c));
  // Written even when the size is already aligned. A 5-byte name reaches 15 bytes and this zero
  // makes 16; a 6-byte name reaches 17 and is padded to 20.
  out.push_back(0);  // ends the item list
  while (out.size() % 4 != 0) out.push_back(0);
  const auto words = static_cast<std::uint16_t>((out.size() - 4) / 4);
  out[2] = static_cast<std::uint8_t>(words >> 8);
  out[3] = static_cast<std::uint8_t>(words);
  return out;
}

std::vector<std::uint8_t> build_rtcp_goodbye(std::uint32_t ssrc) {
  static constexpr std::string_view kReason = "session end";
  // The length 4 is fixed for this reason text: 4 + 4 + 1 + 11 = 20 bytes, 5 words. Another reason
  // length would need a new value here and possibly padding.
  std::vector<std::uint8_t> out{0x81, rtcp_type::kGoodbye, 0x00, 0x04};
  put_u32(out, ssrc);
  out.push_back(static_cast<std::uint8_t>(kReason.size()));
  out.insert(out.end(), kReason.begin(), kReason.end());
  return out;
}

}  // namespace vyn::media
