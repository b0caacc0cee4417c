#pragma once

#include "core/json/record.hpp"
#include "core/media/stats/call_audio_report.hpp"
#include "core/media/stats/call_quality.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vyn::media {

// One call's quality report at one instant.
struct QosReport {
  std::optional<std::string> codec;  // "PCMU", "PCMA" or "opus"
  std::uint64_t packetsReceived = 0;
  std::uint64_t packetsLost = 0;
  double lossPercent = 0.0;
  std::optional<double> remoteLossPercent;
  double jitterMs = 0.0;
  std::optional<double> rttMs;
  std::optional<double> mos;
  std::optional<double> rFactor;
  std::optional<QualityGrade> grade;
  bool srtp = false;
  std::optional<CallAudioReport> media;
};

// What the session gives for a report: a snapshot, the negotiated codec's name (none
// before remote media was applied), whether SRTP is installed, and a fresh snapshot with
// the session's audio facts for the `media` member.
struct QosReportInputs {
  MediaStatsSnapshot snapshot;
  std::optional<std::string> codec;
  bool srtp = false;
  MediaStatsSnapshot fresh_snapshot;
  SessionAudioFacts audio;
};

// Nothing before the first RTP packet arrived. The grade needs a known codec and a
// round-trip time.
std::optional<QosReport> build_qos_report(const QosReportInputs& inputs);

// Compact JSON; null for a missing report.
std::string qos_report_to_json(const std::optional<QosReport>& report);

inline auto json_describe(json::tag_t<QosReport>) {
  using T = QosReport;
  return json::record<T>("QosReport", json::required("codec", &T::codec),
                         json::required("packetsReceived", &T::packetsReceived),
                         json::required("packetsLost", &T::packetsLost), json::required("lossPercent", &T::lossPercent),
                         json::required("remoteLossPercent", &T::remoteLossPercent),
                         json::required("jitterMs", &T::jitterMs), json::required("rttMs", &T::rttMs),
                         json::required("mos", &T::mos), json::required("rFactor", &T::rFactor),
                         json::required("grade", &T::grade), json::required("srtp", &T::srtp),
                         json::optional("media", &T::media).omitted_when_absent());
}

}  // namespace vyn::media
