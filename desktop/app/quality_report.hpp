#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/media/stats/call_audio_report.hpp"
#include "core/media/stats/media_stats_snapshot.hpp"
#include "core/media/stats/qos_report.hpp"

namespace vyn::desktop {

inline constexpr std::string_view kQualityReportEvent = "softphone://quality-report";

// The payload of one quality report; left-out members are the report kinds' absences.
struct QualityReportPayload {
    std::string callId;
    double reportedMos = 1.0;
    std::string codec;
    std::optional<std::uint64_t> jitterMs;
    std::optional<double> packetLossPercent;  // NaN is written as null
    std::optional<std::vector<media::MediaFault>> faults;
    std::optional<media::CallAudioReport> media;
    std::string platform;
    std::string appVersion;
};

inline auto json_describe(json::tag_t<QualityReportPayload>) {
    using T = QualityReportPayload;
    return json::record<T>("QualityReportPayload", json::required("callId", &T::callId),
                           json::required("reportedMos", &T::reportedMos), json::required("codec", &T::codec),
                           json::optional("jitterMs", &T::jitterMs).omitted_when_absent(),
                           json::optional("packetLossPercent", &T::packetLossPercent).omitted_when_absent(),
                           json::optional("faults", &T::faults).omitted_when_absent(),
                           json::optional("media", &T::media).omitted_when_absent(),
                           json::required("platform", &T::platform), json::required("appVersion", &T::appVersion));
}

// "PCMA" or "PCMU" for those names (trimmed, any case); "OPUS" for everything else.
std::string quality_codec_name(const std::optional<std::string>& name);

// A media fault seen while the call runs: no measurements, MOS 1.0.
QualityReportPayload call_audio_report(std::string_view call_id, std::span<const media::MediaFault> faults,
                                       const std::optional<std::string>& codec);

// The call's measured quality, once per call.
QualityReportPayload call_quality_report(std::string_view call_id, std::span<const media::MediaFault> faults,
                                         const std::optional<media::QosReport>& quality);

// Compact JSON in the payload's key order.
std::string quality_report_json(const QualityReportPayload& payload);

}  // namespace vyn::desktop
