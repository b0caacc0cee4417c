#pragma once

#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/runtime/clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn::media {

// What one RTCP tick reads from the session.
struct RtcpTickInputs {
  std::uint32_t ssrc = 0;
  std::string cname;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::uint32_t rtp_timestamp = 0;  // the send task's next RTP timestamp
  runtime::WallTime wall_now{};
  runtime::MonotonicClock::time_point now{};
  // The far end's stream (reception state); remote_ssrc 0 means none yet.
  std::uint32_t remote_ssrc = 0;
  std::uint32_t highest_sequence = 0;  // cycles << 16 | sequence
  std::uint16_t base_sequence = 0;
  std::uint32_t received = 0;
  std::uint32_t last_sr = 0;
  std::optional<runtime::MonotonicClock::time_point> last_sr_arrival;
  std::uint32_t jitter = 0;  // RFC 3550 A.8, timestamp units
};

// DLSR in 1/65536 s, rounded, limited to 32 bits; 0 without a sender report.
std::uint32_t dlsr_units(runtime::MonotonicClock::time_point now,
                         const std::optional<runtime::MonotonicClock::time_point>& last_sr_arrival);

// The report state of one session's RTCP sender: the counts at the previous report, so
// that fraction lost covers the interval since then (RFC 3550 6.4.1).
class RtcpReporter {
 public:
  std::optional<RtcpReportBlock> report_block(const RtcpTickInputs& inputs);
  // Sender report once RTP has been sent, receiver report before; then the SDES.
  std::vector<std::uint8_t> build(const RtcpTickInputs& inputs);

 private:
  std::uint32_t prior_ssrc_ = 0;
  std::uint32_t expected_prior_ = 0;
  std::uint32_t received_prior_ = 0;
};

}  // namespace vyn::media
