#pragma once

#include "core/runtime/clock.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::media {

namespace rtcp_type {
inline constexpr std::uint8_t kSenderReport = 200;
inline constexpr std::uint8_t kReceiverReport = 201;
inline constexpr std::uint8_t kSourceDescription = 202;
inline constexpr std::uint8_t kGoodbye = 203;
inline constexpr std::uint8_t kApplication = 204;
}  // namespace rtcp_type

struct RtcpReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;
  std::int32_t cumulative_lost = 0;  // 24 bits on the wire, sign-extended when read
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;
  std::uint32_t last_sr = 0;
  std::uint32_t delay_since_last_sr = 0;  // 1/65536 s
  bool operator==(const RtcpReportBlock&) const = default;
};

// The big-endian word at `at`; the caller has checked that its four bytes are there.
inline std::uint32_t read_rtcp_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

void write_rtcp_report_block(std::vector<std::uint8_t>& buffer, const RtcpReportBlock& block);
// The block at `offset` and the offset after it; nothing when fewer than 24 bytes remain.
std::optional<std::pair<RtcpReportBlock, std::size_t>> parse_rtcp_report_block(std::span<const std::uint8_t> bytes,
                                                                               std::size_t offset);

struct NtpTimestamp {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  bool operator==(const NtpTimestamp&) const = default;
};

// From the wall clock in 100 ns steps; a time before 1970 gives the NTP second of 1970.
NtpTimestamp ntp_from_wall(runtime::WallTime wall);
// Low 16 bits of the seconds, then the high 16 bits of the fraction (the LSR field).
std::uint32_t ntp_middle32(NtpTimestamp ntp);

struct RtcpSenderInfo {
  NtpTimestamp ntp;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t octet_count = 0;
};

std::vector<std::uint8_t> build_rtcp_sender_report(std::uint32_t ssrc, const RtcpSenderInfo& info,
                                                   const std::optional<RtcpReportBlock>& block);
std::vector<std::uint8_t> build_rtcp_receiver_report(std::uint32_t ssrc, const std::optional<RtcpReportBlock>& block);
// One chunk with the CNAME cut to 255 bytes, zero-terminated and padded to 4 bytes.
std::vector<std::uint8_t> build_rtcp_sdes(std::uint32_t ssrc, std::string_view cname);
// The goodbye sent when media stops, with the reason "session end".
std::vector<std::uint8_t> build_rtcp_goodbye(std::uint32_t ssrc);

// Sent once while an outgoing call is set up; nothing answers it.
inline constexpr std::array<std::uint8_t, 8> kMediaPathProbe{0x80, rtcp_type::kApplication, 0x00, 0x01,
                                                             'V',  'Y',                     'N',  'p'};

}  // namespace vyn::media
