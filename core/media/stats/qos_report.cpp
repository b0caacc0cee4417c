#include "core/media/stats/qos_report.hpp"

#include "core/json/writer.hpp"

#include <algorithm>
#include <limits>

namespace vyn::media {

std::optional<QosReport> build_qos_report(const QosReportInputs& inputs) {
  const auto& s = inputs.snapshot;
  if (s.packets_received == 0) return std::nullopt;
  const std::uint64_t total = s.rx_packets_lost > std::numeric_limits<std::uint64_t>::max() - s.packets_received
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : s.packets_received + s.rx_packets_lost;
  const double loss_fraction = static_cast<double>(s.rx_packets_lost) / static_cast<double>(total);

  QosReport report;
  report.codec = inputs.codec;
  report.packetsReceived = s.packets_received;
  report.packetsLost = s.rx_packets_lost;
  report.lossPercent = 100.0 * static_cast<double>(s.rx_packets_lost) / static_cast<double>(total);
  if (s.rtcp_packets_received > 0) report.remoteLossPercent = s.last_remote_fraction_lost * 100.0 / 256.0;
  report.jitterMs = s.jitter_ms;
  if (s.rtt_ms) report.rttMs = *s.rtt_ms;

  const CodecClass codec_class = inputs.codec ? codec_class_from_name(*inputs.codec) : 0;
  if (codec_class != 0 && s.rtt_ms) {
    CallQualityInput input;
    input.loss_fraction = std::min(loss_fraction, 1.0);
    input.jitter_ms = std::max(static_cast<double>(s.jitter_ms), 0.0);
    input.one_way_delay_ms = std::max(0.5 * static_cast<double>(*s.rtt_ms), 0.0);
    input.codec_class = codec_class;
    const auto quality = compute_call_quality(input);
    report.mos = quality.mos;
    report.rFactor = quality.r_factor;
    report.grade = quality.grade;
  }
  report.srtp = inputs.srtp;
  report.media = build_call_audio_report(inputs.fresh_snapshot, inputs.audio);
  return report;
}

std::string qos_report_to_json(const std::optional<QosReport>& report) {
  if (!report) return "null";
  return json::write(*report, json::Style::compact);
}

}  // namespace vyn::media
