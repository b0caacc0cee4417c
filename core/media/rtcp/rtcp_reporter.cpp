/*
 * Turns a snapshot of the session's counters into the compound packet for one tick. The report
 * block comes first, and its loss fraction is measured against the counts kept from the previous
 * call. That block then goes into a sender or receiver report, and the SDES is appended after it.
 * The kept counts make the object stateful, so it has to live as long as the stream it reports on.
 */
#include "core/media/rtcp/rtcp_reporter.hpp"

#include <algorithm>
#include <cmath>

namespace vyn::media {

std::uint32_t dlsr_units(runtime::MonotonicClock::time_point now,
                         const std::optional<runtime::MonotonicClock::time_point>& last_sr_arrival) {
  if (!last_sr_arrival) return 0;
  const auto elapsed_ns = (now - *last_sr_arrival).count();
  // A zero or negative interval counts as no delay, as a negative double could not be converted to
  // unsigned.
  if (elapsed_ns <= 0) return 0;
  const double units = std::round(static_cast<double>(elapsed_ns) * 65536.0 / 1e9);
  // Half a second gives 32768. The limit is reached after about 18.2 hours, and converting a
  // larger double would be undefined.
  return units >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(units);
}

std::optional<RtcpReportBlock> RtcpReporter::report_block(const RtcpTickInputs& inputs) {
  if (inputs.remote_ssrc == 0) return std::nullopt;
  if (inputs.remote_ssrc != prior_ssrc_) {
    // A new source starts its own intervals.
    prior_ssrc_ = inputs.remote_ssrc;
    // Counts left from the old source would distort the first interval of the new one.
    expected_prior_ = 0;
    received_prior_ = 0;
  }
  const std::uint64_t span =
      inputs.highest_sequence >= inputs.base_sequence ? inputs.highest_sequence - inputs.base_sequence : 0;
  // Both ends are included: base 100 and highest 109 make 10 expected. The sum is done in 64 bits
  // so that adding 1 cannot wrap.
  const std::uint32_t expected = span + 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(span + 1);
  // Duplicates can push the received count above the expected one; the loss then stays at 0.
  const std::uint32_t lost = expected > inputs.received ? expected - inputs.received : 0;

  // Signed 64-bit differences let an interval come out negative, which the test below turns into
  // fraction 0.
  const std::int64_t expected_interval = std::int64_t{expected} - expected_prior_;
  const std::int64_t received_interval = std::int64_t{inputs.received} - received_prior_;
  const std::int64_t lost_interval = expected_interval - received_interval;
  expected_prior_ = expected;
  received_prior_ = inputs.received;
  std::uint8_t fraction = 0;
  if (expected_interval > 0 && lost_interval > 0) {
    // 5 lost of 50 expected gives 1280 / 50 = 25. A fully lost interval would give 256, which does
    // not fit the byte, hence the cap.
    fraction = static_cast<std::uint8_t>(std::min<std::int64_t>(lost_interval * 256 / expected_interval, 255));
  }

  RtcpReportBlock block;
  block.ssrc = inputs.remote_ssrc;
  block.fraction_lost = fraction;
  block.cumulative_lost = static_cast<std::int32_t>(lost & 0x00FFFFFFu);
  block.highest_sequence = inputs.highest_sequence;
  block.jitter = inputs.jitter;
  block.last_sr = inputs.last_sr;
  block.delay_since_last_sr = inputs.last_sr_arrival ? dlsr_units(inputs.now, inputs.last_sr_arrival) : 0;
  return block;
}

std::vector<std::uint8_t> RtcpReporter::build(const RtcpTickInputs& inputs) {
  // Called once per packet, because each call moves the prior counts on; a repeat with the same
  // inputs would report fraction 0.
  const auto block = report_block(inputs);
  const auto packet_count = static_cast<std::uint32_t>(inputs.packets_sent);
  std::vector<std::uint8_t> compound;
  if (packet_count != 0) {
    const RtcpSenderInfo info{ntp_from_wall(inputs.wall_now), inputs.rtp_timestamp, packet_count,
                              static_cast<std::uint32_t>(inputs.bytes_sent)};
    compound = build_rtcp_sender_report(inputs.ssrc, info, block);
  } else {
    compound = build_rtcp_receiver_report(inputs.ssrc, block);
  }
  const auto sdes = build_rtcp_sdes(inputs.ssrc, inputs.cname);
  compound.insert(compound.end(), sdes.begin(), sdes.end());
  return compound;
}

}  // namespace vyn::media
